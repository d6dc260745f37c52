#pragma once
// Factory of the network library's service objects: DI<T>::Make(args...)
// gives a new T owned by the caller.
#include <memory>
#include <utility>

namespace kest::net {

template <typename T>
class DI {
public:
    template <typename... Args>
    static std::unique_ptr<T> Make(Args&&... args)
    {
        return std::make_unique<T>(std::forward<Args>(args)...);
    }
};

}  // namespace kest::net
