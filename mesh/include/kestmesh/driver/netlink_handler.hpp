#pragma once
// KEST::MESH::SDK::Driver::NetlinkHandler: one subscriber of a netlink
// receiver, a shared function object called with each event. Copies share the
// function object, and identity is that object: two handlers wrapping the same
// callable in separate function objects are different subscribers.

#include <functional>
#include <memory>

namespace KEST::MESH::SDK::Driver {

template <typename T>
class NetlinkHandler {
public:
    using Function = std::function<void(std::shared_ptr<const T>)>;

    NetlinkHandler() = default;
    explicit NetlinkHandler(std::shared_ptr<Function> function) : function_(std::move(function)) {}
    virtual ~NetlinkHandler() = default;

    NetlinkHandler(const NetlinkHandler&) = default;
    NetlinkHandler& operator=(const NetlinkHandler&) = default;

    // Throws std::bad_function_call when there is nothing to call.
    void handle(std::shared_ptr<const T> event) const
    {
        if (!function_) {
            throw std::bad_function_call();
        }
        (*function_)(std::move(event));
    }

    // Whether calling would find a callable function; receivers refuse handlers
    // that would not.
    bool IsCallable() const { return function_ && static_cast<bool>(*function_); }

    bool operator==(const NetlinkHandler& other) const { return function_.get() == other.function_.get(); }

private:
    std::shared_ptr<Function> function_;
};

}  // namespace KEST::MESH::SDK::Driver
