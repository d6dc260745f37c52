/*
 * Builds the global capability report from the shared GlobalData: Subscribed stores the pointer,
 * Notify ignores updates, and Get reads three flags through the pointer, so Subscribed must run
 * before Get.
 */
#include "capability/capability_helper.hpp"

namespace KEST::Wifi::Daemon {

void GlobalCapabilityHelper::Subscribed(const std::shared_ptr<GlobalData>& globalData)
{
    ptrGlobalData_ = globalData;
}

void GlobalCapabilityHelper::Notify(const std::shared_ptr<GlobalData>&)
{
}

GlobalCapability GlobalCapabilityHelper::Get() const
{
    GlobalCapability capability;
    capability.is_mesh_network = ptrGlobalData_->IsMeshNetwork();
    capability.is_tri_band = ptrGlobalData_->IsTriBand();
    capability.is_tri_band_combination = ptrGlobalData_->IsTriBandCombination();
    return capability;
}

}  // namespace KEST::Wifi::Daemon
