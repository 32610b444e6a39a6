/*
 * Walks an expression tree depth first and lists the array leaves that report a run-time pixel
 * type. The pointers refer into the tree, and a leaf reached twice is listed twice.
 */
#include "host/exprgl/GetVoidArrays.h"

#include "host/exprgl/ArrayGlBase.h"

namespace Kalvenor::ImageMath::internal {

namespace {

void collectVoidArrays(GlExprInterface const& node, std::vector<GlExprInterface const*>& leaves) {
    if (auto const* leaf = dynamic_cast<ArrayGlBase const*>(&node)) {
        if (leaf->hasRunTimePixelType()) leaves.push_back(&node);
        // An array leaf ends the descent, listed or not.
        return;
    }
    for (GlExprInterface const* child : node.children()) collectVoidArrays(*child, leaves);
}

}  // namespace

std::vector<GlExprInterface const*> getVoidArrays(GlExprInterface const& root) {
    std::vector<GlExprInterface const*> leaves;
    collectVoidArrays(root, leaves);
    return leaves;
}

}  // namespace Kalvenor::ImageMath::internal
