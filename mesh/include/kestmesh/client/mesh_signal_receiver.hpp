#pragma once
// Reception of the mesh daemon's signals for programs outside the kit. The
// program implements SignalHandleSpec; a receiver asks it for its handler and
// runs that handler, on the thread blocked in StartReceiving, for every
// DummySignal the daemon emits.
//
//   auto receiver = MeshSignalReceiverFactory::GetReceiver(handler_set);
//   std::thread loop([receiver] { receiver->StartReceiving(); });
//   ...
//   receiver->StopReceiving();
//   loop.join();

#include <functional>
#include <memory>

namespace KEST::MESH::SDK::Client {

// The calling program's handlers. The kit keeps it through the shared pointer
// it is given and never copies it.
class SignalHandleSpec {
public:
    virtual ~SignalHandleSpec() = default;
    // Asked once per bind.
    virtual std::function<void()> GetDummyHandler() = 0;
};

class MeshSignalReceiver {
public:
    // Keeps a copy of the pointer, so the handler set lives as long as the
    // receiver.
    explicit MeshSignalReceiver(const std::shared_ptr<SignalHandleSpec>& handler_set);
    virtual ~MeshSignalReceiver() = default;
    MeshSignalReceiver(const MeshSignalReceiver&) = delete;
    MeshSignalReceiver& operator=(const MeshSignalReceiver&) = delete;

    // Blocks the calling thread, running the handler for each signal, until
    // StopReceiving.
    virtual void StartReceiving() = 0;
    // From another thread or from inside the handler.
    virtual void StopReceiving() = 0;
    // Installs the DummySignal handler, replacing the one before. Not while a
    // signal is being delivered.
    virtual void BindDummy(const std::function<void()>& handler) = 0;

    // Asks the handler set for its handler once and installs it.
    void BindHandler();

private:
    std::shared_ptr<SignalHandleSpec> handler_set_;
};

class MeshSignalReceiverFactory {
public:
    MeshSignalReceiverFactory() = delete;

    // A new receiver for the mesh daemon on the system bus, its handler bound
    // already; it does not touch the bus before StartReceiving. Whatever
    // making or binding throws (the handler set's own exceptions included)
    // reaches the caller unwrapped.
    static std::shared_ptr<MeshSignalReceiver> GetReceiver(const std::shared_ptr<SignalHandleSpec>& handler_set);
};

}  // namespace KEST::MESH::SDK::Client
