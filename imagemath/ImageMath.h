#pragma once

// The element-wise image expression engine: leaves, nodes, operator functors, builders and the
// processor evaluation of a tree, and its assignment to images.
#include "imagemath/Array.h"
#include "imagemath/Assign.h"
#include "imagemath/BinaryOpTpl.h"
#include "imagemath/CastWrapperTpl.h"
#include "imagemath/ChannelEvaluator.h"
#include "imagemath/ChannelReductionTpl.h"
#include "imagemath/ChannelSwizzleViewTpl.h"
#include "imagemath/Coordinates.h"
#include "imagemath/CoordinatesEvaluator.h"
#include "imagemath/Evaluator.h"
#include "imagemath/ExprBaseTpl.h"
#include "imagemath/ImgOps.h"
#include "imagemath/ReductionWrapper.h"
#include "imagemath/Scalar.h"
#include "imagemath/UnaryOpEvaluator.h"
#include "imagemath/UnaryOpTpl.h"
