// Feeds arbitrary bytes to the reader of one-dimensional tensor records, as a string stream and as a
// stream that cannot seek. Both must agree; a failed read leaves the tensor as it was, a record read
// whole is written back as the same bytes, and a tensor never holds more than the input carried.
#include <cstdint>
#include <cstring>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "clustering/Tensor.h"
#include "host/fuzz/FuzzSupport.h"
#include "tests/clustering/TensorValues.h"

using namespace Kalvenor;
using Fuzz::check;
using Testing::tensorOf;
using Testing::valuesOf;

namespace {

/// Reads from memory but refuses to seek, as a pipe does.
class UnseekableBuffer : public std::streambuf {
public:
    UnseekableBuffer(char* data, std::size_t size) { setg(data, data, data + size); }
};

std::vector<double> const kBefore = {1.0, -2.0};

bool sameBits(std::vector<double> const& a, std::vector<double> const& b) {
    // An empty vector's data() may be null, which memcmp must not be given even for zero bytes.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    Fuzz::quietLog();
    std::string bytes(reinterpret_cast<char const*>(data), size);

    auto fromString = tensorOf(kBefore);
    std::istringstream stream(bytes);
    bool const read = fromString->deserialize(stream);

    auto fromPipe = tensorOf(kBefore);
    UnseekableBuffer pipeBuffer(bytes.data(), bytes.size());
    std::istream pipe(&pipeBuffer);
    check(fromPipe->deserialize(pipe) == read);
    check(sameBits(valuesOf(*fromPipe), valuesOf(*fromString)));

    std::uint64_t const length = fromString->bufferLength();
    check(8 + length * 8 <= size || length == kBefore.size());
    bool const complete = size >= 8 && 8 + length * 8 <= size && std::memcmp(data, &length, 8) == 0;
    if (!complete) {
        // Nothing complete was read: the tensor is unchanged.
        check(!read && sameBits(valuesOf(*fromString), kBefore));
        return 0;
    }
    check(read == (length != 0));
    std::ostringstream out;
    check(fromString->serialize(out));
    check(out.str() == bytes.substr(0, std::size_t(8 + length * 8)));
    return 0;
}
