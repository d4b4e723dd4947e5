// The open connections of one server, as asio's connection manager keeps
// them: the server adds each admitted connection, a connection takes itself
// out as it closes, and the server looks through them to close the idle ones
// and to stop. I/O thread only.
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class TServerConnection;

class TConnectionManager {
public:
    using TConnectionPtr = std::shared_ptr<TServerConnection>;

    // released: told of each connection taken out, after it is out.
    explicit TConnectionManager(std::function<void(const TServerConnection &)> released);

    void Add(TConnectionPtr connection);
    // The connection has closed.
    void Remove(const TServerConnection &connection);
    // The open connections that which says yes to, as they stand now: the
    // caller may close them one by one.
    std::vector<TConnectionPtr>
    Select(const std::function<bool(const TServerConnection &)> &which) const;
    bool Empty() const { return Connections_.empty(); }

private:
    std::unordered_map<const TServerConnection *, TConnectionPtr> Connections_;
    std::function<void(const TServerConnection &)> Released_;
};
