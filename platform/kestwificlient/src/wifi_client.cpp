/*
 * Keeps one client per factory in its own mutex-guarded slot, created on first use. SetInstance
 * replaces or clears the slot, and GetInstance copies the pointer out or throws when the slot is
 * empty; the two slots are independent of each other.
 */
#include "kestwificlient/wifi_client.hpp"

#include <mutex>
#include <stdexcept>

namespace KEST::Wifi {

namespace {

template <typename Client>
struct Slot {
    std::mutex mutex;
    std::shared_ptr<Client> client;

    std::shared_ptr<Client> Get() {
        std::lock_guard<std::mutex> lock(mutex);
        if (!client) throw std::runtime_error("Wi-Fi client is not installed");
        // The caller gets its own reference, so a later SetInstance(nullptr) does not destroy a
        // client that is still in use.
        return client;
    }
    void Set(std::shared_ptr<Client> c) {
        std::lock_guard<std::mutex> lock(mutex);
        client = std::move(c);
    }
};

// Function-local statics are built on first call, so the slots exist before any caller can use
// them.
Slot<WifiClient>& LocalSlot() {
    static Slot<WifiClient> slot;
    return slot;
}

Slot<WifiClientForMesh>& MeshSlot() {
    static Slot<WifiClientForMesh> slot;
    return slot;
}

}  // namespace

std::shared_ptr<WifiClient> WifiClientFactory::GetInstance() { return LocalSlot().Get(); }
void WifiClientFactory::SetInstance(std::shared_ptr<WifiClient> client) { LocalSlot().Set(std::move(client)); }

std::shared_ptr<WifiClientForMesh> WifiClientFactoryForMesh::GetInstance() { return MeshSlot().Get(); }
void WifiClientFactoryForMesh::SetInstance(std::shared_ptr<WifiClientForMesh> client) {
    MeshSlot().Set(std::move(client));
}

}  // namespace KEST::Wifi
