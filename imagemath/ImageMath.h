#pragma once

// The element-wise image expression engine: leaves, nodes, operator functors, builders and the
// processor evaluation of a tree.
#include "imagemath/Array.h"
#include "imagemath/BinaryOpTpl.h"
#include "imagemath/CastWrapperTpl.h"
#include "imagemath/Evaluator.h"
#include "imagemath/ExprBaseTpl.h"
#include "imagemath/ImgOps.h"
#include "imagemath/Scalar.h"
