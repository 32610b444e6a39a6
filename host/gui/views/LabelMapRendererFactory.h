#pragma once

#include <functional>
#include <memory>

namespace Kalvenor {

class GlObject;
class SharedImageSet;

/// Makes the object that draws a label map (an image set of modality LABEL) on the plane of a
/// slice view, over the images shown with it: the label colours instead of grey values. The
/// object follows the label map's focused frame itself. Null when it cannot draw this label map;
/// the view then draws it as a grey image.
///
/// The label map outlives the object. Objects are made and destroyed on the GUI thread; they may
/// create GL resources only when drawn (with the context current).
using LabelMapRendererFactory = std::function<std::unique_ptr<GlObject>(SharedImageSet& labelMap)>;

}  // namespace Kalvenor
