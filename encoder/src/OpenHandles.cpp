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
// process runs its exit handlers. It lives in the library's own static
// storage, not on the heap, and holds no memory while no port is open, so a
// program that unloads the library (dlclose) after closing its ports gets
// all of it back.
Registry &TheRegistry() noexcept
{
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry *registry = new (storage) Registry;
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
    if (registry.handles.empty())
        decltype(registry.handles)().swap(registry.handles); // its buckets too
    return port;
}

} // namespace en24
