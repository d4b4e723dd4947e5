#include "OpenHandles.h"

#include <mutex>
#include <new>
#include <unordered_set>

namespace en24 {
namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_set<int32_t> handles;
};

// Never destroyed: a caller's thread may still close its port while the
// process runs its exit handlers.
Registry &TheRegistry() noexcept
{
    static Registry *registry = new Registry;
    return *registry;
}

} // namespace

bool AddOpenHandle(int32_t handle) noexcept
{
    Registry &registry = TheRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    try {
        registry.handles.insert(handle);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool IsOpenHandle(int32_t handle) noexcept
{
    Registry &registry = TheRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.handles.count(handle) != 0;
}

bool TakeOpenHandle(int32_t handle) noexcept
{
    Registry &registry = TheRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.handles.erase(handle) != 0;
}

} // namespace en24
