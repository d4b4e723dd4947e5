#include "OpenHandles.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <new>

namespace en24 {
namespace {

// Ports open at once in one process: far more than the eight COM ports
// OpenPort can open, each of them once.
constexpr size_t kMaxOpenHandles = 256;

// A fixed table, no heap: a program that unloads the library (dlclose), even
// with a port still open, leaves no memory of it behind.
struct Registry {
    std::mutex mutex;
    std::array<int32_t, kMaxOpenHandles> handles{}; // the first count are open
    size_t count = 0;

    int32_t *Find(int32_t handle) noexcept
    {
        int32_t *end = handles.data() + count;
        int32_t *found = std::find(handles.data(), end, handle);
        return found == end ? nullptr : found;
    }
};

// Never destroyed: a caller's thread may still close its port while the
// process runs its exit handlers. It lives in the library's own static
// storage, which unloading the library gives back.
Registry &TheRegistry() noexcept
{
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry *registry = new (storage) Registry;
    return *registry;
}

} // namespace

bool AddOpenHandle(int32_t handle) noexcept
{
    Registry &registry = TheRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    if (registry.Find(handle) != nullptr)
        return true;
    if (registry.count == registry.handles.size())
        return false;
    registry.handles[registry.count++] = handle;
    return true;
}

bool IsOpenHandle(int32_t handle) noexcept
{
    Registry &registry = TheRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.Find(handle) != nullptr;
}

bool TakeOpenHandle(int32_t handle) noexcept
{
    Registry &registry = TheRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    int32_t *found = registry.Find(handle);
    if (found == nullptr)
        return false;
    *found = registry.handles[--registry.count];
    return true;
}

} // namespace en24
