#pragma once

#include <Eigen/Core>
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/data/geometry/Mesh.h"

// Header-only, so that suites which link only the data library can use it.
namespace Kalvenor::Testing {

/// What keeps `mesh` from being a closed, consistently oriented 2-manifold surface: empty when it
/// is one. Counted are faces that repeat a vertex, edges that are not used exactly once in each
/// direction (an open border, a fold or a fin shared by more than two faces), vertices whose faces
/// do not form one single fan around them (two surfaces touching in a point: a pinch), and pairs
/// of vertices at the same position (which any later merge of coincident vertices would turn into
/// pinches or folds).
inline std::string manifoldFaults(Mesh const& mesh) {
    std::vector<Eigen::Vector3i> const& faces = mesh.faces();
    int degenerate = 0;
    std::map<std::pair<int, int>, int> directed;
    // Per vertex, the turn of each face around it: from the face's next corner to its previous one.
    std::map<int, std::vector<std::pair<int, int>>> turns;
    for (Eigen::Vector3i const& f : faces) {
        if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2]) {
            ++degenerate;
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            ++directed[{f[c], f[(c + 1) % 3]}];
            turns[f[c]].emplace_back(f[(c + 1) % 3], f[(c + 2) % 3]);
        }
    }
    int badEdges = 0;
    for (auto const& [edge, count] : directed) {
        auto const reverse = directed.find({edge.second, edge.first});
        if (count != 1 || reverse == directed.end() || reverse->second != 1) ++badEdges;
    }
    int pinched = 0;
    for (auto const& [vertex, fan] : turns) {
        // Follow the turns from the first face: a single fan visits every face once and comes back.
        std::map<int, int> next;
        for (auto const& [from, to] : fan) next[from] = to;
        std::size_t visited = 0;
        int at = fan.front().first;
        do {
            auto const step = next.find(at);
            if (step == next.end()) break;
            at = step->second;
            ++visited;
        } while (at != fan.front().first && visited <= fan.size());
        if (visited != fan.size() || at != fan.front().first || next.size() != fan.size()) ++pinched;
    }
    std::vector<Eigen::Vector3d> positions = mesh.vertices();
    std::sort(positions.begin(), positions.end(), [](Eigen::Vector3d const& a, Eigen::Vector3d const& b) {
        return std::lexicographical_compare(a.data(), a.data() + 3, b.data(), b.data() + 3);
    });
    int coincident = 0;
    for (std::size_t i = 1; i < positions.size(); ++i) coincident += int(positions[i] == positions[i - 1]);

    std::string faults;
    auto add = [&faults](int count, char const* what) {
        if (count == 0) return;
        faults += (faults.empty() ? "" : ", ") + std::to_string(count) + " " + what;
    };
    if (faces.empty()) faults = "no faces";
    add(degenerate, "faces repeating a vertex");
    add(badEdges, "edges not used once in each direction");
    add(pinched, "vertices whose faces are not one fan");
    add(coincident, "vertices at the position of another");
    return faults;
}

}  // namespace Kalvenor::Testing
