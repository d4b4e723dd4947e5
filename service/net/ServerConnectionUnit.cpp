#include "ServerConnectionUnit.h"

#include "TcpServerUnit.h"

#include <poll.h>

using asio::ip::tcp;

TServerConnection::TServerConnection(tcp::socket socket, const TNetAddress &client,
                                     TTcpServer &server)
    : Socket_(std::move(socket)), Client_(client), Server_(server)
{
}

void TServerConnection::Start(std::unique_ptr<TConnectionProtocol> protocol)
{
    Protocol_ = std::move(protocol);
    if (Open_)
        WaitForBytes();
}

void TServerConnection::WaitForBytes()
{
    Socket_.async_wait(tcp::socket::wait_read,
                       [this, self = shared_from_this()](const asio::error_code &error) {
                           if (error == asio::error::operation_aborted || !Open_)
                               return; // closed meanwhile
                           if (error) {
                               Close({TCloseReason::TKind::Broken, error.message()});
                               return;
                           }
                           Guarded([this] { ReadBytes(); });
                       });
}

void TServerConnection::ReadBytes()
{
    char buffer[4096];
    asio::error_code error;
    const size_t count = Socket_.read_some(asio::buffer(buffer), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
        WaitForBytes();
        return;
    }
    if (error == asio::error::eof) {
        Close({TCloseReason::TKind::PeerClosed, {}});
        return;
    }
    if (error) {
        Close({TCloseReason::TKind::Broken, error.message()});
        return;
    }
    LastByte_ = TClock::now();
    // Bytes on a connection with no request under way begin the next one
    // (a key link idle between records): its time runs from now.
    if (!Protocol_->Unfinished())
        RequestStart_ = LastByte_;
    if (Protocol_->Received(std::string_view(buffer, count)) && Open_)
        WaitForBytes();
}

void TServerConnection::Write(std::string bytes)
{
    if (!Open_ || bytes.empty())
        return;
    UnsentBytes_ += bytes.size();
    Unsent_.push_back(std::move(bytes));
    if (UnsentBytes_ > MaxUnsentBytes) {
        Close({TCloseReason::TKind::NotReading, {}});
        return;
    }
    WriteNext();
}

void TServerConnection::CloseAfterWrites()
{
    if (!Open_)
        return;
    EndAfterWrites_ = true;
    WriteNext();
}

void TServerConnection::WriteNext()
{
    if (Writing_)
        return;
    if (Unsent_.empty()) {
        if (EndAfterWrites_)
            Close({Server_.Stopped_ ? TCloseReason::TKind::Stopping : TCloseReason::TKind::Ended,
                   {}});
        return;
    }
    Writing_ = true;
    // The bytes stay at the front of Unsent_ until written: a deque keeps its
    // elements where they are as others are added.
    asio::async_write(Socket_, asio::buffer(Unsent_.front()),
                      [this, self = shared_from_this()](const asio::error_code &error, size_t) {
                          Writing_ = false;
                          UnsentBytes_ -= Unsent_.front().size();
                          Unsent_.pop_front();
                          if (!Open_)
                              return;
                          if (error) {
                              Close({TCloseReason::TKind::WriteFailed, error.message()});
                              return;
                          }
                          WriteNext();
                      });
}

void TServerConnection::Close(const TCloseReason &reason)
{
    if (!Open_)
        return;
    Open_ = false;
    if (Protocol_) {
        try {
            Protocol_->Closing(reason);
        } catch (...) {
            Server_.Fault("connection from " + Client_.ToString() +
                          " closing: " + CaughtExceptionText());
        }
    }
    Server_.MarkClosed(*this);
    asio::error_code error;
    char buffer[4096];
    for (int reads = 0; reads < 16 && !error; ++reads)
        Socket_.read_some(asio::buffer(buffer), error);
    Socket_.shutdown(tcp::socket::shutdown_both, error);
    Socket_.close(error);
    Server_.Manager_.Remove(*this);
}

bool TServerConnection::Submit(std::shared_ptr<TServerRequest> request, std::optional<size_t> lane)
{
    return Server_.Submit(shared_from_this(), std::move(request), lane);
}

TClientAdmission::TRequestVerdict TServerConnection::TakeRequestShare()
{
    return Server_.Admission_.TakeRequest(Client_);
}

bool TServerConnection::RefusalDue() { return Server_.Refusals_.Due(Client_, TClock::now()); }

// POLLRDHUP is the client's end of stream even with bytes of its own still
// unread before it, which a peeked read would return instead; POLLHUP and
// POLLERR a reset. A client that only shut down its sending side looks the
// same as one that closed: it is taken as gone.
bool TServerConnection::PeerGone()
{
    pollfd watched{};
    watched.fd = Socket_.native_handle();
    watched.events = POLLIN | POLLRDHUP;
    if (::poll(&watched, 1, 0) <= 0)
        return false;
    return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void TServerConnection::Guarded(const std::function<void()> &step)
{
    try {
        step();
    } catch (...) {
        const std::string what = CaughtExceptionText();
        Server_.Fault("connection from " + Client_.ToString() + " closed: " + what);
        Close({TCloseReason::TKind::Fault, what});
    }
}
