#pragma once
// Failures of the group firmware upgrade. Unlike the kit's location-carrying
// exceptions, these hold only a message: the upgrade turns them into node
// steps, log lines or refusals, and each class names one kind of failure so
// handlers can tell them apart.

#include <exception>
#include <string>

namespace KEST::MESH::SDK::Upgrade {

class MeshUpgradeException : public std::exception {
public:
    // message must not be null; it is copied.
    explicit MeshUpgradeException(const char* message);
    ~MeshUpgradeException() override;

    // The message; valid as long as the exception lives.
    const char* what() const noexcept override;

private:
    std::string message_;
};

// An operation failed: a record exists or is missing, a step is wrong, a
// folder or lock cannot be had, a version text cannot be read.
class RunTimeException : public MeshUpgradeException {
public:
    explicit RunTimeException(const char* message);
};

// The update server offers no patch for a model and version.
class NoPatchException : public MeshUpgradeException {
public:
    explicit NoPatchException(const char* message);
};

// A caller passed an invalid argument.
class ParamInvalidException : public MeshUpgradeException {
public:
    explicit ParamInvalidException(const char* message);
};

// The cancel flag was seen at a checkpoint.
class CancelException : public MeshUpgradeException {
public:
    explicit CancelException(const char* message);
};

// The operation is not allowed in the upgrade's current state.
class UpgradeStateException : public MeshUpgradeException {
public:
    explicit UpgradeStateException(const char* message);
};

// An internal error that should not happen.
class SystemException : public MeshUpgradeException {
public:
    explicit SystemException(const char* message);
};

}  // namespace KEST::MESH::SDK::Upgrade
