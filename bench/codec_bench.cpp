// Encode and decode of a populated network list: our archive against stock
// boost binary archives on the same records and the same serialize
// functions, and a copy of the same bytes as the floor no codec can beat.
// Each side writes into a std::string and reads from a view of it, so the
// figures differ only in the codec.
#include <benchmark/benchmark.h>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "bench_registry.hpp"
#include "dbus/binary_archive.hpp"
#include "records/record_serialization.hpp"
#include "sample_networks.hpp"

namespace kest::bench {
namespace {

using Networks = std::vector<KEST::Wifi::NetworkSetting>;

// Appends whatever the archive writes to a string, as our encoder does.
class StringSink : public std::streambuf {
public:
    explicit StringSink(std::string& out) : out_(out) {}

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        out_.append(s, static_cast<std::size_t>(n));
        return n;
    }
    int_type overflow(int_type ch) override {
        if (!traits_type::eq_int_type(ch, traits_type::eof())) out_.push_back(traits_type::to_char_type(ch));
        return traits_type::not_eof(ch);
    }

private:
    std::string& out_;
};

// Reads from bytes that stay where they are, as our decoder does.
class ViewSource : public std::streambuf {
public:
    explicit ViewSource(std::string_view bytes) {
        char* begin = const_cast<char*>(bytes.data());
        setg(begin, begin, begin + bytes.size());
    }
};

constexpr unsigned kBoostFlags = boost::archive::no_header;

std::string BoostEncode(const Networks& networks) {
    std::string bytes;
    StringSink sink(bytes);
    {
        boost::archive::binary_oarchive ar(sink, kBoostFlags);
        ar << networks;
    }
    return bytes;
}

Networks BoostDecode(std::string_view bytes) {
    Networks networks;
    ViewSource source(bytes);
    boost::archive::binary_iarchive ar(source, kBoostFlags);
    ar >> networks;
    return networks;
}

void OurArchive(benchmark::State& state) {
    const Networks networks = SampleNetworks();
    std::size_t size = 0;
    for (auto _ : state) {
        std::string bytes = kest::archive::ToArchiveBytes(networks);
        Networks back = kest::archive::FromArchiveBytes<Networks>(bytes);
        size = bytes.size();
        benchmark::DoNotOptimize(back.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(size);
}

void BoostArchive(benchmark::State& state) {
    const Networks networks = SampleNetworks();
    std::size_t size = 0;
    for (auto _ : state) {
        std::string bytes = BoostEncode(networks);
        Networks back = BoostDecode(bytes);
        size = bytes.size();
        benchmark::DoNotOptimize(back.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(size);
}

// One copy of our archive's bytes each way: what encoding and decoding would
// cost if the records already were their bytes.
void CopyFloor(benchmark::State& state) {
    const std::string bytes = kest::archive::ToArchiveBytes(SampleNetworks());
    for (auto _ : state) {
        std::string out(bytes);
        benchmark::DoNotOptimize(out.data());
        std::string in(out);
        benchmark::DoNotOptimize(in.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

}  // namespace

void RegisterCodecBenchmarks(const Options& options) {
    for (auto [name, fn] : {std::pair{"codec/ours", &OurArchive}, std::pair{"codec/boost", &BoostArchive},
                            std::pair{"codec/copy", &CopyFloor}}) {
        Apply(options, benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMicrosecond));
    }
}

}  // namespace kest::bench
