#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/data/algorithm/AlgorithmUtils.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/OwningDataList.h"

namespace Kalvenor::AlgorithmUtils {

/// Runs the host algorithm class `T` on `inputs` as a black box: creates it through
/// `T::createCompatible`, configures it with `settings` (passed unchanged), hands it `progress` when
/// one is given, computes, and returns its outputs, which then belong to the caller (an engaged empty
/// list when it succeeded without any). Nothing is returned when the list does not suit `T` (logged
/// "Called execute with incompatible input data list.") or when the status after `compute` is
/// neither 0 nor -1 (logged "Execution of algorithm failed, returned status code: <status>"); both
/// at level 4 in "AlgorithmUtils".
///
/// The algorithm lives for this call only and is deleted before it returns, also when one of its
/// operations throws: the exception then reaches the caller. Runs on the caller's thread.
template <typename T>
std::optional<OwningDataList> execute(DataList const& inputs, Properties const& settings,
                                      Progress* progress = nullptr) {
    Algorithm* created = nullptr;
    if (!T::createCompatible(inputs, &created)) {
        KALVENOR_LOG(Log::Error, "AlgorithmUtils", "Called execute with incompatible input data list.");
        return std::nullopt;
    }
    std::unique_ptr<Algorithm> const algorithm(created);
    algorithm->configure(&settings);
    if (progress) algorithm->setProgress(progress);
    algorithm->compute();
    int const status = algorithm->status();
    if (!isSuccess(status)) {
        KALVENOR_LOG(Log::Error, "AlgorithmUtils",
                     "Execution of algorithm failed, returned status code: " + std::to_string(status));
        return std::nullopt;
    }
    return algorithm->takeOutput();
}

namespace detail {

/// Gives every frame of `outputs` that is one of `borrowed` a copy of its own, so that the caller's
/// images, which the list does not own, never leave the call inside it.
void detachBorrowedFrames(OwningDataList& outputs, std::vector<std::shared_ptr<SharedImage>> const& borrowed);

}  // namespace detail

/// The same run on images the caller keeps: each image that is not null is lent to the algorithm
/// as a set holding only it, for the length of the call (the caller's images must outlive it and
/// stay the caller's). An output frame that is one of these images is returned as a copy.
template <typename T>
std::optional<OwningDataList> execute(std::vector<SharedImage*> const& images, Properties const& settings,
                                      Progress* progress = nullptr) {
    OwningDataList lent;
    std::vector<std::shared_ptr<SharedImage>> borrowed;
    for (SharedImage* image : images) {
        if (!image) continue;
        // The deleter does nothing: the sets only borrow the image.
        borrowed.emplace_back(image, [](SharedImage*) {});
        lent.add(std::make_unique<SharedImageSet>(borrowed.back()));
    }
    std::optional<OwningDataList> outputs = execute<T>(lent.dataListView(), settings, progress);
    if (outputs) detail::detachBorrowedFrames(*outputs, borrowed);
    return outputs;
}

}  // namespace Kalvenor::AlgorithmUtils
