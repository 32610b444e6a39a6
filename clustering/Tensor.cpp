#include "clustering/Tensor.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <stdexcept>

#include "host/core/log/Log.h"

namespace Kalvenor {

namespace {

/// Elements read by the first step of `deserialize`, and the most read by one step: the steps double
/// in between, so the buffer grows with the bytes that have arrived and a record that announces
/// more than it holds costs at most as much again as it holds (and no more than 1 MiB beyond it).
constexpr std::uint64_t kFirstReadChunk = 512;
constexpr std::uint64_t kMaxReadChunk = std::uint64_t(1) << 17;

/// The largest count whose bytes a 64-bit size and the stream's read count can express.
constexpr std::uint64_t kMaxCount = std::uint64_t(1) << 60;

}  // namespace

Tensor<1>::Tensor(int n) {
    if (n < 0) {
        KALVENOR_LOG(Log::Error, "Tensor", "A tensor cannot have " + std::to_string(n) + " elements");
        n = 0;
    }
    m_size = std::uint64_t(n);
    if (n > 0) m_data.reset(new double[std::size_t(n)]);
    changedSignal.emitSignal(this);
}

Tensor<1>::~Tensor() = default;

bool Tensor<1>::serialize(std::ostream& os) const {
    if (!os.good()) return false;
    std::uint64_t const count = m_size;
    os.write(reinterpret_cast<char const*>(&count), sizeof count);
    if (m_size > 0) os.write(reinterpret_cast<char const*>(m_data.get()), std::streamsize(bufferSize()));
    return os.good();
}

bool Tensor<1>::deserialize(std::istream& is) {
    if (!is.good()) return false;
    std::uint64_t count = 0;
    is.read(reinterpret_cast<char*>(&count), sizeof count);
    if (is.gcount() != std::streamsize(sizeof count) || count >= kMaxCount) return false;

    std::unique_ptr<double[]> data;
    if (count > 0) {
        // Read in chunks into a growing buffer; only a complete record replaces the contents.
        std::vector<double> values;
        try {
            std::uint64_t chunk = kFirstReadChunk;
            while (values.size() < count) {
                std::size_t const done = values.size();
                std::size_t const step = std::size_t(std::min(chunk, count - done));
                chunk = std::min(chunk * 2, kMaxReadChunk);
                values.resize(done + step);
                is.read(reinterpret_cast<char*>(values.data() + done),
                        std::streamsize(step * sizeof(double)));
                if (is.gcount() != std::streamsize(step * sizeof(double))) return false;
            }
            data.reset(new double[std::size_t(count)]);
        } catch (std::bad_alloc const&) {
            KALVENOR_LOG(Log::Error, "Tensor", "Memory allocation failed");
            return false;
        } catch (std::length_error const&) {
            KALVENOR_LOG(Log::Error, "Tensor", "Memory allocation failed");
            return false;
        }
        std::memcpy(data.get(), values.data(), std::size_t(count) * sizeof(double));
    }
    m_data = std::move(data);
    m_size = count;
    changedSignal.emitSignal(this);
    return count != 0;
}

Tensor<1>::ConstAccess::ConstAccess(Tensor<1> const& tensor) : m_tensor(&tensor), m_watched(&tensor) {
    tensor.deletedSignal.connect(this, &ConstAccess::onDataDeleted);
}

Tensor<1>::ConstAccess::~ConstAccess() = default;

void Tensor<1>::ConstAccess::onDataDeleted(Data const* data) {
    if (data == m_watched) m_tensor = nullptr;
}

double* Tensor<1>::ConstAccess::element(int i) const {
    if (!m_tensor) throw std::runtime_error("Trying to access data on a deleted Tensor object");
    return m_tensor->m_data.get() + i;
}

double Tensor<1>::ConstAccess::operator()(int i) const {
    return *element(i);
}

Tensor<1>::Access::Access(Tensor<1>& tensor) : ConstAccess(tensor) {}

Tensor<1>::Access::~Access() {
    if (m_tensor) m_tensor->changedSignal.emitSignal(m_tensor);
}

double& Tensor<1>::Access::operator()(int i) {
    return *element(i);
}

}  // namespace Kalvenor
