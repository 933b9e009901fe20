/*
 * Keeps the handler list under the same re-entrant lock that firing holds, so a handler may add,
 * remove or count on the firing thread while other threads wait.
 */
#include "foundation/uEventer.h"

#include <algorithm>

namespace rodi {

void TEventer::Add(const THandler& Handler) {
    std::lock_guard<std::recursive_mutex> g(HandlerLock);
    Handlers.push_back(Handler);
}

void TEventer::Remove(const THandler& Handler) {
    std::lock_guard<std::recursive_mutex> g(HandlerLock);
    auto it = std::find(Handlers.begin(), Handlers.end(), Handler);
    if (it != Handlers.end())
        Handlers.erase(it);
}

size_t TEventer::Count() {
    std::lock_guard<std::recursive_mutex> g(HandlerLock);
    return Handlers.size();
}

} // namespace rodi
