#include "seg/tools/UndoRecorder.h"

#include <QMetaType>
#include <algorithm>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "host/core/compression/Zstd.h"
#include "host/core/filesystem/Directory.h"
#include "host/core/log/Log.h"
#include "host/core/properties/PropertiesIO.h"
#include "host/data/component/DataComponentBase.h"
#include "host/data/image/SharedImageSet.h"
#include "seg/tools/UndoSerializer.h"

Q_DECLARE_METATYPE(Kalvenor::Seg::internal::UndoLevel)

namespace Kalvenor::Seg {

namespace {

namespace zstd = Compression::zstd;
using internal::UndoLevel;

constexpr char const* kCategory = "Seg.UndoRecorder";
/// Frames and components alike: the host's default level.
constexpr int kCompressionLevel = zstd::Default;
/// Stored component texts are small; a block claiming more is damaged.
constexpr std::size_t kMaxComponentTextBytes = std::size_t(1) << 24;
/// The scratch buffer starts at this fraction of the zstd bound of the largest frame.
constexpr std::size_t kInitialBufferFraction = 20;
constexpr std::size_t kMinimumBufferBytes = 64;

ByteBufferMutableView pixelBytes(MemImage& image) {
    return {image.data(), std::size_t(image.byteSize())};
}

}  // namespace

UndoRecorder::UndoRecorder(SharedImageSet& labelMap, unsigned long maxBytes,
                           std::vector<std::string> const& componentIds)
    : m_labelMap(labelMap),
      m_maxBytes(maxBytes),
      m_componentIds(componentIds),
      m_zstd(std::make_unique<zstd::Context>()) {
    for (int i = 0; i < labelMap.size(); ++i)
        if (MemImage const* frame = labelMap.mem(i))
            m_maxFrameBytes = std::max(m_maxFrameBytes, frame->byteSize());
    // Levels can travel through queued Qt signals.
    qRegisterMetaType<internal::UndoLevel>("internal::UndoLevel");
}

UndoRecorder::~UndoRecorder() = default;

// ---- recording ---------------------------------------------------------------------------------

void UndoRecorder::recordUndoLevel(std::string const& name, unsigned long id) {
    std::vector<unsigned long> all(std::size_t(std::max(m_labelMap.size(), 0)));
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    recordUndoLevel(name, id, all);
}

void UndoRecorder::recordUndoLevel(std::string const& name, unsigned long id,
                                   std::vector<unsigned long> const& changedFrames) {
    if (changedFrames.empty() && !m_levels.empty()) return;

    if (m_compressBuffer.isEmpty())
        m_compressBuffer = ByteBuffer(
            std::max(zstd::getMaxCompressedSize(std::size_t(m_maxFrameBytes)) / kInitialBufferFraction,
                     kMinimumBufferBytes));
    int const frameCount = std::max(m_labelMap.size(), 0);
    UndoLevel const* previous = m_levels.empty() ? nullptr : &m_levels.back();
    std::vector<std::shared_ptr<ByteBuffer>> frames(static_cast<std::size_t>(frameCount));
    if (previous)
        for (unsigned long index : changedFrames)
            if (index < frames.size() && !frames[index]) {
                frames[index] = compressFrame(int(index));
                if (!frames[index]) return;
            }
    // Unchanged frames share the previous block; a frame the previous level lacks is compressed.
    for (std::size_t k = 0; k < frames.size(); ++k) {
        if (frames[k]) continue;
        if (previous && k < previous->frames.size())
            frames[k] = previous->frames[k];
        else if (!(frames[k] = compressFrame(int(k))))
            return;
    }

    std::uint64_t addedBytes = 0;
    for (std::size_t k = 0; k < frames.size(); ++k)
        if (!previous || k >= previous->frames.size() || frames[k] != previous->frames[k])
            addedBytes += frames[k]->size();

    UndoLevel level;
    level.frames = std::move(frames);
    level.name = name;
    level.focusFrame = m_labelMap.focusedIndex();
    level.id = id;
    level.components = compressComponents();
    for (ByteBuffer const& component : level.components) addedBytes += component.size();
    m_levels.push_back(std::move(level));
    m_usedBytes += addedBytes;

    applyBudget();
    if (m_serializer) m_serializer->writeUndoFileAsync(m_levels.back());
}

std::shared_ptr<ByteBuffer> UndoRecorder::compressFrame(int frame) {
    MemImage const* image = m_labelMap.mem(frame);
    if (!image) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Cannot read frame " + std::to_string(frame) + "; nothing recorded");
        return nullptr;
    }
    ByteBufferView const pixels(image->data(), std::size_t(image->byteSize()));
    // The bound of this frame, not of the size measured at construction: a grown frame still fits.
    std::size_t const bound = zstd::getMaxCompressedSize(pixels.size());
    for (;;) {
        std::size_t const size =
            m_zstd->compressTo(pixels, m_compressBuffer.mutableView(), kCompressionLevel);
        if (size > 0) return std::make_shared<ByteBuffer>(m_compressBuffer.view().subView(0, size));
        if (m_compressBuffer.size() >= bound) {
            KALVENOR_LOG(Log::Error, kCategory,
                         "Could not compress frame " + std::to_string(frame) + "; nothing recorded");
            return nullptr;
        }
        m_compressBuffer = ByteBuffer(std::min(2 * m_compressBuffer.size(), bound));
    }
}

std::vector<ByteBuffer> UndoRecorder::compressComponents() {
    std::vector<ByteBuffer> blocks;
    for (DataComponentBase const* component : m_labelMap.components().getAll()) {
        if (!component) continue;
        std::string const id = component->id();
        if (std::find(m_componentIds.begin(), m_componentIds.end(), id) == m_componentIds.end()) continue;
        Properties properties;
        component->configuration(&properties);
        properties.setParam("id", id);
        std::string const text = PropertiesIO::saveToString(properties, PropertiesIO::textFormat, "");
        ByteBuffer compressed(zstd::getMaxCompressedSize(text.size()));
        std::size_t const size = m_zstd->compressTo(ByteBufferView(text), compressed, kCompressionLevel);
        if (size == 0 || compressed.isEmpty()) {
            KALVENOR_LOG(Log::Warning, kCategory, "Could not serialize component with ID: " + id);
            continue;
        }
        blocks.emplace_back(compressed.view().subView(0, size));
    }
    return blocks;
}

// ---- budget and removal ------------------------------------------------------------------------

std::uint64_t UndoRecorder::bytesOnlyIn(std::size_t index, std::size_t neighbour) const {
    // Blocks are shared only between consecutive levels at the same frame index, so a block of a
    // level at either end of the history is held elsewhere exactly when its neighbour holds it.
    // Pending file writes do not count: they let go of the block once written.
    UndoLevel const& level = m_levels[index];
    UndoLevel const* next = neighbour < m_levels.size() ? &m_levels[neighbour] : nullptr;
    std::uint64_t bytes = 0;
    for (std::size_t k = 0; k < level.frames.size(); ++k)
        if (!next || k >= next->frames.size() || next->frames[k] != level.frames[k])
            bytes += level.frames[k]->size();
    for (ByteBuffer const& component : level.components) bytes += component.size();
    return bytes;
}

std::vector<std::string> UndoRecorder::idsWithoutLevel(std::vector<std::uint64_t> const& ids) const {
    // A file named by an id that a remaining level also has belongs to that level (the later write).
    std::set<std::uint64_t> kept;
    for (UndoLevel const& level : m_levels) kept.insert(level.id);
    std::vector<std::string> texts;
    for (std::uint64_t id : ids)
        if (!kept.count(id)) texts.push_back(std::to_string(id));
    return texts;
}

void UndoRecorder::applyBudget() {
    std::vector<std::uint64_t> dropped;
    while (m_usedBytes > m_maxBytes && m_levels.size() > 1) {
        m_usedBytes -= std::min(m_usedBytes, bytesOnlyIn(0, 1));
        dropped.push_back(m_levels.front().id);
        m_levels.erase(m_levels.begin());
    }
    if (!dropped.empty()) deleteUndoFilesAsync(idsWithoutLevel(dropped));
}

void UndoRecorder::deleteLevelsAfter(unsigned long index) {
    std::size_t const keep = std::size_t(index) + 1;
    if (index >= m_levels.size() || keep >= m_levels.size()) return;
    std::vector<std::uint64_t> dropped;
    while (m_levels.size() > keep) {
        std::size_t const newest = m_levels.size() - 1;
        m_usedBytes -= std::min(m_usedBytes, bytesOnlyIn(newest, newest - 1));
        dropped.push_back(m_levels.back().id);
        m_levels.pop_back();
    }
    deleteUndoFilesAsync(idsWithoutLevel(dropped));
}

void UndoRecorder::deleteUndoFilesAsync(std::vector<std::string>&& ids) const {
    if (!m_serializer || ids.empty()) return;
    // The deletion runs on the serializer's worker behind the writes queued so far, so it can neither
    // precede the write of its file nor remove a file that a later level writes under the same id.
    m_serializer->deleteUndoFilesAsync(std::move(ids));
    if (m_waitDeletingDone) m_serializer->waitUntilWriterFinished();
}

// ---- restoring ---------------------------------------------------------------------------------

bool UndoRecorder::fitsLabelMap(UndoLevel const& level, bool decompress) {
    if (level.frames.size() != std::size_t(std::max(m_labelMap.size(), 0))) return false;
    ByteBuffer scratch;
    for (std::size_t i = 0; i < level.frames.size(); ++i) {
        MemImage const* frame = m_labelMap.mem(int(i));
        if (!frame || !level.frames[i]) return false;
        std::size_t const bytes = std::size_t(frame->byteSize());
        if (zstd::getDecompressedSize(*level.frames[i]) != bytes) return false;
        if (!decompress) continue;
        if (scratch.size() != bytes) scratch = ByteBuffer(bytes);
        if (!m_zstd->decompressTo(*level.frames[i], scratch)) return false;
    }
    return true;
}

int UndoRecorder::restoreUndoLevel(unsigned long index) {
    if (index >= m_levels.size()) return -1;
    UndoLevel const& level = m_levels[index];
    // Every block is known to decompress (it was made here or checked on adoption), so with the
    // sizes matching, no frame can fail half-way and leave the label map partly restored.
    if (!fitsLabelMap(level, false)) {
        KALVENOR_LOG(Log::Error, kCategory, "The undo level does not fit the label map; nothing restored");
        return -1;
    }
    for (std::size_t i = 0; i < level.frames.size(); ++i) {
        MemImage* frame = m_labelMap.mem(int(i));
        if (!m_zstd->decompressTo(*level.frames[i], pixelBytes(*frame))) {
            KALVENOR_LOG(Log::Error, kCategory, "Could not restore frame " + std::to_string(i));
            return -1;
        }
        m_labelMap.get(int(i))->setDirtyMem();
    }
    restoreComponents(level);
    return level.focusFrame;
}

void UndoRecorder::restoreComponents(UndoLevel const& level) {
    std::vector<DataComponentBase*> const components = m_labelMap.components().getAll();
    for (ByteBuffer const& block : level.components) {
        std::optional<std::size_t> const size = zstd::getDecompressedSize(block);
        ByteBuffer const text =
            size && *size <= kMaxComponentTextBytes ? m_zstd->decompress(block) : ByteBuffer();
        if (text.isEmpty()) {
            KALVENOR_LOG(Log::Warning, kCategory, "Could not decompress component. Skipping.");
            continue;
        }
        std::unique_ptr<Properties> const properties =
            PropertiesIO::loadFromString(std::string(text.view().asStringView()), PropertiesIO::textFormat);
        if (!properties) {
            KALVENOR_LOG(Log::Warning, kCategory, "Could not restore component");
            continue;
        }
        std::string id;
        if (!properties->param("id", id)) continue;
        auto const match = std::find_if(components.begin(), components.end(),
                                        [&id](DataComponentBase const* c) { return c && c->id() == id; });
        if (match != components.end()) (*match)->configure(properties.get());
    }
}

std::size_t UndoRecorder::adoptLevels(std::vector<UndoLevel> levels) {
    std::size_t taken = 0;
    for (UndoLevel& level : levels) {
        // A restore hands the focus frame on as the frame to show, and -1 means failure there.
        if (level.focusFrame < 0 || level.focusFrame >= m_labelMap.size()) {
            KALVENOR_LOG(Log::Warning, kCategory,
                         "Undo level " + std::to_string(level.id) + " is focused on frame " +
                             std::to_string(level.focusFrame) +
                             ", which the label map does not have; it and later levels are not restored");
            break;
        }
        if (!fitsLabelMap(level, true)) {
            KALVENOR_LOG(Log::Warning, kCategory,
                         "Undo level " + std::to_string(level.id) +
                             " does not fit the label map; it and later levels are not restored");
            break;
        }
        // Files hold every frame; frames that did not change share one block again.
        UndoLevel const* previous = m_levels.empty() ? nullptr : &m_levels.back();
        std::uint64_t addedBytes = 0;
        for (std::size_t k = 0; k < level.frames.size(); ++k) {
            if (previous && k < previous->frames.size() &&
                previous->frames[k]->view() == level.frames[k]->view())
                level.frames[k] = previous->frames[k];
            else
                addedBytes += level.frames[k]->size();
        }
        for (ByteBuffer const& component : level.components) addedBytes += component.size();
        m_levels.push_back(std::move(level));
        m_usedBytes += addedBytes;
        ++taken;
    }
    applyBudget();
    return taken;
}

// ---- files -------------------------------------------------------------------------------------

void UndoRecorder::waitWritingDone() const {
    if (m_serializer) m_serializer->waitUntilWriterFinished();
}

void UndoRecorder::setupSerializer(std::string const& directory) {
    if (m_serializer) {
        KALVENOR_LOG(Log::Info, kCategory, "UndoSerializer already set");
        return;
    }
    // Undo files hold the patient's labels: a folder made here is the user's alone.
    Filesystem::Directory const folder{Filesystem::Path(directory)};
    if (!folder.exists() && !folder.createPrivate()) {
        KALVENOR_LOG(Log::Error, kCategory, "Could not create directory for undo files");
        return;
    }
    // Its writer is a thread of its own; without one, the history stays in memory only.
    try {
        m_serializer = std::make_unique<internal::UndoSerializer>(directory);
    } catch (std::system_error const& error) {
        KALVENOR_LOG(
            Log::Error, kCategory,
            std::string("Undo steps are not written to files: no thread could start to write them (") +
                error.what() + ")");
        return;
    }
    m_undoDirectory = directory;
}

void UndoRecorder::setupSerializer(std::unique_ptr<internal::UndoSerializer> serializer) {
    if (!serializer) {
        KALVENOR_LOG(Log::Error, kCategory, "No serializer");
        return;
    }
    m_serializer = std::move(serializer);
    m_undoDirectory = m_serializer->directory();
}

}  // namespace Kalvenor::Seg
