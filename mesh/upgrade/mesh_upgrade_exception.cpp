#include "kestmesh/upgrade/mesh_upgrade_exception.hpp"

namespace KEST::MESH::SDK::Upgrade {

// A null message would be undefined behaviour for std::string; it becomes the
// empty text instead of a crash in an error path.
MeshUpgradeException::MeshUpgradeException(const char* message) : message_(message != nullptr ? message : "") {}

MeshUpgradeException::~MeshUpgradeException() = default;

const char* MeshUpgradeException::what() const noexcept
{
    return message_.c_str();
}

RunTimeException::RunTimeException(const char* message) : MeshUpgradeException(message) {}
NoPatchException::NoPatchException(const char* message) : MeshUpgradeException(message) {}
ParamInvalidException::ParamInvalidException(const char* message) : MeshUpgradeException(message) {}
CancelException::CancelException(const char* message) : MeshUpgradeException(message) {}
UpgradeStateException::UpgradeStateException(const char* message) : MeshUpgradeException(message) {}
SystemException::SystemException(const char* message) : MeshUpgradeException(message) {}

}  // namespace KEST::MESH::SDK::Upgrade
