#pragma once

#include <memory>
#include <string>

namespace Kalvenor {

class Algorithm;
class DataList;
class MemImage;
class SharedImage;
class SharedImageSet;

/// Helpers shared by the image algorithms of this folder.
namespace FrameSupport {

/// The list's only item when it is an image set with at least one frame, else null.
SharedImageSet* singleImageSet(DataList const& data);

/// Gives `frame` the pixels of `result`: the frame keeps its memory image object when the memory
/// types agree (so pointers to it see the result), otherwise the memory image is replaced. The
/// processor copy is marked newer.
void replaceFramePixels(SharedImage& frame, std::unique_ptr<MemImage> result);

/// A new set with the settings, modality and components of `source` but no frames.
std::unique_ptr<SharedImageSet> emptyCopy(SharedImageSet const& source);

/// Sets the algorithm's status and logs `text` at level 4 in `category`.
void fail(Algorithm& algorithm, int status, char const* category, std::string const& text);

}  // namespace FrameSupport
}  // namespace Kalvenor
