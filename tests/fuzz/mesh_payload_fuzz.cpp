// libFuzzer entry for the mesh kit's "ay" payload decoders.
#include "mesh_payload_fuzz_body.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kest::fuzz::mesh_payload::Run(data, size);
    return 0;
}
