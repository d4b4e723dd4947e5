/*
 * Keeps each open connection alive by its shared pointer, keyed by its address so that a
 * connection can take itself out by reference.
 */
#include "ConnectionManagerUnit.h"

TConnectionManager::TConnectionManager(std::function<void(const TServerConnection &)> released)
    : Released_(std::move(released))
{
}

void TConnectionManager::Add(TConnectionPtr connection)
{
    const TServerConnection *key = connection.get();
    Connections_.emplace(key, std::move(connection));
}

void TConnectionManager::Remove(const TServerConnection &connection)
{
    const auto found = Connections_.find(&connection);
    if (found == Connections_.end())
        return;
    // Kept alive until released has been told.
    const TConnectionPtr removed = std::move(found->second);
    Connections_.erase(found);
    Released_(*removed);
}

std::vector<TConnectionManager::TConnectionPtr>
TConnectionManager::Select(const std::function<bool(const TServerConnection &)> &which) const
{
    std::vector<TConnectionPtr> selected;
    for (const auto &[key, connection] : Connections_)
        if (which(*connection))
            selected.push_back(connection);
    return selected;
}
