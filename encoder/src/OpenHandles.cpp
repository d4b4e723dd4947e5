#include "OpenHandles.h"

#include <mutex>
#include <new>
#include <unordered_map>

namespace en24 {
namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<int32_t, std::shared_ptr<OwnedPort>> handles;
};

// Never destroyed: a caller's thread may still close its port while the
// process runs its exit handlers.
Registry &TheRegistry() noexcept
{
    static Registry *registry = new Registry;
    return *registry;
}

} // namespace

bool AddOpenHandle(int32_t handle, std::shared_ptr<OwnedPort> port) noexcept
{
    Registry &registry = TheRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    try {
        registry.handles[handle] = std::move(port);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

std::shared_ptr<OwnedPort> FindOpenHandle(int32_t handle) noexcept
{
    Registry &registry = TheRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    const auto it = registry.handles.find(handle);
    return it == registry.handles.end() ? nullptr : it->second;
}

std::shared_ptr<OwnedPort> TakeOpenHandle(int32_t handle) noexcept
{
    Registry &registry = TheRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    const auto it = registry.handles.find(handle);
    if (it == registry.handles.end())
        return nullptr;
    std::shared_ptr<OwnedPort> port = std::move(it->second);
    registry.handles.erase(it);
    return port;
}

} // namespace en24
