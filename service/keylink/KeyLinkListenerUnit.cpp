#include "KeyLinkListenerUnit.h"

#include <asio.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ClientAdmissionUnit.h"
#include "ListenSocketUnit.h"
#include "TextUnit.h"

using asio::ip::tcp;
using TClock = std::chrono::steady_clock;

namespace {

// How long a stopping listener waits for the PMS to take the answer of the
// key record it was handling.
constexpr auto AnswerDeadline = std::chrono::seconds(5);
// Answers not yet taken by the PMS at most: a PMS that sends and never reads
// loses its link rather than filling the service's memory.
constexpr size_t MaxUnsentBytes = 1 << 20;

struct TLink {
    TLink(tcp::socket socket, const TNetAddress &peer, uint64_t id)
        : Socket(std::move(socket)), Peer(peer), Id(id)
    {
    }
    tcp::socket Socket;
    TNetAddress Peer;
    uint64_t Id;
    TKeyLinkReader Reader;
    std::array<char, 4096> Buffer{};
    TClock::time_point LastByte = TClock::now();
    std::deque<std::string> Unsent; // framed records, the first one being written
    size_t UnsentBytes = 0;
    bool Writing = false;
    bool EndAfterWrites = false;
    // Records taken in the minute that began at MinuteStart.
    TClock::time_point MinuteStart = TClock::now();
    size_t RecordsThisMinute = 0;
    bool OverLogged = false; // the records beyond were logged this minute
};

using TLinkPtr = std::shared_ptr<TLink>;

struct TWaitingRecord {
    uint64_t LinkId;
    TNetAddress Peer;
    TKeyLinkRecord Record;
};

} // namespace

// Accepting, reading, answering the link's own records and writing every
// answer run on one I/O thread; key records run on one thread of their own,
// in the order they came.
class TKeyLinkListener::TImpl {
public:
    TImpl(TKeyLinkListener &owner, uint16_t port, const TKeyLinkListenerSettings &settings)
        : Owner_(owner), Settings_(settings), Acceptor_(Io_), Retry_(Io_), Sweep_(Io_),
          Deadline_(Io_),
          Admission_(settings.AllowedClients, SIZE_MAX, SIZE_MAX, settings.MaxRecordsPerMinute)
    {
        ListenOn(Acceptor_, Settings_.Address, port);
        Port_ = Acceptor_.local_endpoint().port();
        Accept();
        if (Settings_.RecordIdleTime.count() > 0)
            SweepIdle();
        IoThread_ = std::thread([this] { RunThroughFailures(Io_); });
        KeyThread_ = std::thread([this] { ServeKeyRecords(); });
    }

    ~TImpl()
    {
        {
            std::lock_guard<std::mutex> hold(GateLock_);
            Stopping_ = true;
        }
        std::promise<void> closed;
        asio::post(Io_, [this, &closed] {
            asio::error_code ignored;
            Acceptor_.close(ignored);
            Retry_.cancel();
            Sweep_.cancel();
            closed.set_value();
        });
        closed.get_future().wait();
        {
            std::lock_guard<std::mutex> hold(QueueLock_);
            QueueClosed_ = true;
            for (const TWaitingRecord &waiting : Queue_)
                Log("钥匙链路跳过: 服务停止: " + waiting.Record.Text());
            Queue_.clear();
        }
        QueueReady_.notify_all();
        KeyThread_.join();
        // The answer of the key record in progress is written, AnswerDeadline
        // at most; then the link is closed and the I/O thread runs out.
        asio::post(Io_, [this] {
            Stopped_ = true;
            if (!Link_)
                return;
            if (Link_->Unsent.empty()) {
                CloseLink(Link_, "服务停止");
                return;
            }
            Link_->EndAfterWrites = true;
            Deadline_.expires_after(AnswerDeadline);
            Deadline_.async_wait([this](const asio::error_code &error) {
                if (!error && Link_)
                    CloseLink(Link_, "服务停止");
            });
        });
        Guard_.reset();
        IoThread_.join();
    }

    uint16_t Port() const { return Port_; }

    // Key record thread: whether the record of this link may begin.
    bool Begin(uint64_t linkId)
    {
        std::lock_guard<std::mutex> hold(GateLock_);
        return !Stopping_ && ActiveLink_.load() == linkId;
    }

    bool Stopping()
    {
        std::lock_guard<std::mutex> hold(GateLock_);
        return Stopping_;
    }

private:
    class TWork final : public TKeyLinkWork {
    public:
        TWork(TImpl &impl, uint64_t linkId, const TNetAddress &peer)
            : Impl_(impl), LinkId_(linkId), Peer_(peer)
        {
        }
        bool Begin() override { return Begun = Impl_.Begin(LinkId_); }
        bool Stopping() const override { return Impl_.Stopping(); }
        const TNetAddress &Client() const override { return Peer_; }
        bool Begun = false;

    private:
        TImpl &Impl_;
        uint64_t LinkId_;
        TNetAddress Peer_;
    };

    void Log(const std::string &line) const
    {
        if (Settings_.Log)
            Settings_.Log(line);
    }

    std::string Logged(const std::string &text) const
    {
        return LoggedRequestText(OneLineText(text), Settings_.LogRecordBytes);
    }

    void Accept()
    {
        AcceptEach(Acceptor_, Retry_, [this](tcp::socket socket) {
            const TNetAddress client = PeerOf(socket);
            const TClientAdmission::TVerdict verdict = Admission_.Admit(client);
            if (verdict != TClientAdmission::TVerdict::Admitted) {
                if (Refusals_.Due(client, TClock::now()))
                    Log("拒绝连接: " + client.ToString() +
                        (verdict == TClientAdmission::TVerdict::NotAllowed
                             ? "不在AllowedClients之内"
                             : "本分钟已有" + std::to_string(Settings_.MaxRecordsPerMinute) +
                                   "个连接(MaxClientRequestsPerMinute)"));
                // Not a byte is read from it, and none is written.
                asio::error_code ignored;
                socket.close(ignored);
                return;
            }
            if (Link_)
                CloseLink(Link_, "由" + client.ToString() + "的新连接取代");
            UseKeepAlive(socket);
            Link_ = std::make_shared<TLink>(std::move(socket), client, ++LastLinkId_);
            ActiveLink_.store(Link_->Id);
            Log("钥匙链路: " + client.ToString() + "已连接");
            Read(Link_);
        });
    }

    void Read(const TLinkPtr &link)
    {
        link->Socket.async_read_some(
            asio::buffer(link->Buffer), [this, link](const asio::error_code &error, size_t count) {
                if (link != Link_)
                    return; // closed meanwhile
                if (error) {
                    CloseLink(link, error == asio::error::eof ? "对方已关闭连接"
                                                              : "连接中断: " + error.message());
                    return;
                }
                link->LastByte = TClock::now();
                for (TKeyLinkReader::TEvent &event :
                     link->Reader.Add(std::string_view(link->Buffer.data(), count))) {
                    if (link != Link_)
                        return;
                    Received(link, event);
                }
                if (link == Link_)
                    Read(link);
            });
    }

    void Received(const TLinkPtr &link, TKeyLinkReader::TEvent &event)
    {
        if (!TakeThisMinute(*link))
            return;
        if (!event.Record) {
            Log("钥匙链路跳过: " + event.Fault + ": " + Logged(event.Text));
            return;
        }
        Log("钥匙链路收到: " + Logged(event.Text));
        if (Owner_.IsKeyRecord_(*event.Record)) {
            {
                std::lock_guard<std::mutex> hold(QueueLock_);
                if (Queue_.size() < Settings_.QueueLength) {
                    Queue_.push_back({link->Id, link->Peer, std::move(*event.Record)});
                    QueueReady_.notify_one();
                    return;
                }
            }
            Log("钥匙链路跳过: 等待处理的记录已满" + std::to_string(Settings_.QueueLength) +
                "个: " + Logged(event.Text));
            return;
        }
        TKeyLinkReply reply;
        try {
            reply = Owner_.LinkHandler_(*event.Record);
        } catch (const std::exception &error) {
            reply.Skipped = OneLineText(error.what());
        } catch (...) {
            reply.Skipped = "处理失败";
        }
        Send(link, reply, event.Text);
    }

    // Whether the link's record fits in its share of the minute.
    bool TakeThisMinute(TLink &link)
    {
        const TClock::time_point now = TClock::now();
        if (now - link.MinuteStart >= std::chrono::minutes(1)) {
            link.MinuteStart = now;
            link.RecordsThisMinute = 0;
            link.OverLogged = false;
        }
        if (link.RecordsThisMinute < Settings_.MaxRecordsPerMinute) {
            ++link.RecordsThisMinute;
            return true;
        }
        if (!link.OverLogged)
            Log("钥匙链路跳过: 本分钟已有" + std::to_string(Settings_.MaxRecordsPerMinute) +
                "个记录(MaxClientRequestsPerMinute), 其余的不处理也不记录");
        link.OverLogged = true;
        return false;
    }

    void Send(const TLinkPtr &link, const TKeyLinkReply &reply, const std::string &recordText)
    {
        if (!reply.Skipped.empty())
            Log("钥匙链路跳过: " + reply.Skipped + ": " + Logged(recordText));
        for (const TKeyLinkRecord &record : reply.Records) {
            const std::string text = record.Text();
            Log("钥匙链路发送: " + Logged(text));
            link->UnsentBytes += text.size() + 2;
            link->Unsent.push_back(KeyLinkStart + text + KeyLinkEnd);
        }
        if (link->UnsentBytes > MaxUnsentBytes) {
            CloseLink(link, "对方不接收回答");
            return;
        }
        link->EndAfterWrites = link->EndAfterWrites || reply.EndLink;
        Write(link);
    }

    void Write(const TLinkPtr &link)
    {
        if (link->Writing)
            return;
        if (link->Unsent.empty()) {
            if (link->EndAfterWrites)
                CloseLink(link, Stopped_ ? "服务停止" : "链路结束");
            return;
        }
        link->Writing = true;
        asio::async_write(link->Socket, asio::buffer(link->Unsent.front()),
                          [this, link](const asio::error_code &error, size_t) {
                              link->Writing = false;
                              link->UnsentBytes -= link->Unsent.front().size();
                              link->Unsent.pop_front();
                              if (link != Link_)
                                  return;
                              if (error) {
                                  CloseLink(link, "发送失败: " + error.message());
                                  return;
                              }
                              Write(link);
                          });
    }

    void CloseLink(const TLinkPtr &link, const std::string &why)
    {
        // Logged before the PMS can see the link closed.
        if (Link_ == link)
            Log("钥匙链路: " + link->Peer.ToString() + "的连接已关闭(" + why + ")");
        if (link->Socket.is_open()) {
            asio::error_code ignored;
            link->Socket.shutdown(tcp::socket::shutdown_both, ignored);
            link->Socket.close(ignored);
        }
        if (Link_ != link)
            return;
        Admission_.Release(link->Peer);
        Link_.reset();
        ActiveLink_.store(0);
        if (Stopped_)
            Deadline_.cancel();
    }

    // A record begun and left unfinished is given up once a second has shown
    // the link quiet for RecordIdleTime.
    void SweepIdle()
    {
        if (!Acceptor_.is_open())
            return; // stopping
        if (Link_ && Link_->Reader.Pending() &&
            TClock::now() - Link_->LastByte >= Settings_.RecordIdleTime)
            for (const TKeyLinkReader::TEvent &event : Link_->Reader.Abandon())
                Log("钥匙链路跳过: " + event.Fault + ": " + Logged(event.Text));
        Sweep_.expires_after(std::chrono::seconds(1));
        Sweep_.async_wait([this](const asio::error_code &error) {
            if (!error)
                SweepIdle();
        });
    }

    // Key record thread.
    void ServeKeyRecords()
    {
        for (;;) {
            TWaitingRecord waiting;
            {
                std::unique_lock<std::mutex> hold(QueueLock_);
                QueueReady_.wait(hold, [this] { return QueueClosed_ || !Queue_.empty(); });
                if (QueueClosed_)
                    return;
                waiting = std::move(Queue_.front());
                Queue_.pop_front();
            }
            TWork work(*this, waiting.LinkId, waiting.Peer);
            TKeyLinkReply reply;
            try {
                reply = Owner_.KeyHandler_(waiting.Record, work);
            } catch (const std::exception &error) {
                reply = {{}, false, OneLineText(error.what())};
            } catch (...) {
                reply = {{}, false, "处理失败"};
            }
            if (!work.Begun) {
                Log("钥匙链路跳过: 连接已关闭, 不再处理: " + Logged(waiting.Record.Text()));
                continue;
            }
            asio::post(Io_, [this, linkId = waiting.LinkId, reply = std::move(reply),
                             text = waiting.Record.Text()] {
                if (Link_ && Link_->Id == linkId) {
                    Send(Link_, reply, text);
                    return;
                }
                for (const TKeyLinkRecord &record : reply.Records)
                    Log("钥匙链路: 连接已关闭, 回答未发送: " + Logged(record.Text()));
            });
        }
    }

    TKeyLinkListener &Owner_;
    const TKeyLinkListenerSettings Settings_;
    asio::io_context Io_;
    asio::executor_work_guard<asio::io_context::executor_type> Guard_{Io_.get_executor()};
    tcp::acceptor Acceptor_;
    asio::steady_timer Retry_;
    asio::steady_timer Sweep_;
    asio::steady_timer Deadline_;
    uint16_t Port_ = 0;
    // I/O thread only:
    TClientAdmission Admission_;
    TOncePerMinute Refusals_;
    TLinkPtr Link_;
    uint64_t LastLinkId_ = 0;
    bool Stopped_ = false; // the key record thread has ended
    // The link open now (0: none), for the key record thread.
    std::atomic<uint64_t> ActiveLink_{0};
    std::mutex GateLock_;
    bool Stopping_ = false; // guarded by GateLock_
    std::mutex QueueLock_;
    std::condition_variable QueueReady_;
    std::deque<TWaitingRecord> Queue_;
    bool QueueClosed_ = false;
    std::thread IoThread_;
    std::thread KeyThread_;
};

TKeyLinkListener::TKeyLinkListener(TIsKeyRecord isKeyRecord, TLinkHandler linkHandler,
                                   TKeyHandler keyHandler)
    : IsKeyRecord_(std::move(isKeyRecord)), LinkHandler_(std::move(linkHandler)),
      KeyHandler_(std::move(keyHandler))
{
}

TKeyLinkListener::~TKeyLinkListener() { Stop(); }

void TKeyLinkListener::Start(uint16_t port, const TKeyLinkListenerSettings &settings)
{
    if (!Impl_)
        Impl_ = StartListening<TImpl>(port, *this, port, settings);
}

void TKeyLinkListener::Stop() { Impl_.reset(); }

bool TKeyLinkListener::Active() const { return Impl_ != nullptr; }

uint16_t TKeyLinkListener::Port() const { return Impl_ ? Impl_->Port() : 0; }
