#pragma once

#include "host/gl/buffer/Buffer.h"
#include "host/gl/context/ContextLocalName.h"

#include <Eigen/Core>

#include <cstddef>
#include <type_traits>
#include <vector>

namespace Kalvenor::GL {

/// Primitive kinds of `VertexBuffer::draw`; the values are the GL enumerants.
enum class Primitive : int {
    Points = 0,
    Lines = 1,
    LineLoop = 2,
    LineStrip = 3,
    Triangles = 4,
    TriangleStrip = 5,
    TriangleFan = 6,
};

/// Vertex attributes stored one after the other in one array buffer, attribute i at vertex
/// shader location i, drawn through a vertex array of the current context.
class VertexBuffer : public Buffer {
public:
    /// One attribute: `count` elements of `components` values of GL type `type`, `elementSize`
    /// bytes apart, starting `offset` bytes into the buffer; disabled when it has no elements.
    struct Attribute {
        std::size_t count = 0;
        int components = 0;
        unsigned type = 0;
        int elementSize = 0;
        bool normalized = false;
        bool enabled = false;
        std::size_t offset = 0;
    };

    explicit VertexBuffer(unsigned usage = 35044 /* GL_STATIC_DRAW */);
    ~VertexBuffer() override;

    /// Replaces the attributes by the given spans (anything with `data()` and `size()`: Span,
    /// std::vector, std::array), in order: allocates the summed byte size, uploads each non-empty
    /// span at the running offset and appends one attribute per span. Elements are float, double,
    /// or Eigen vectors of 2 to 4 floats or doubles (doubles are converted to float by GL).
    template <typename... Spans>
    bool setData(Spans const&... spans) {
        m_attributes.clear();
        std::size_t total = 0;
        ((total += spans.size() * sizeof(*spans.data())), ...);
        if (!allocateBuffer(total)) return false;
        std::size_t offset = 0;
        bool ok = true;
        ((ok = appendAttribute(spans.data(), spans.size(), offset) && ok), ...);
        return ok;
    }

    std::vector<Attribute> const& attributes() const { return m_attributes; }

    /// Draws the vertices (as many as attribute 0 holds) as `primitive` with the current program.
    bool draw(Primitive primitive);
    bool draw(int primitive) { return draw(static_cast<Primitive>(primitive)); }

private:
    template <typename E>
    struct ElementTraits;

    template <typename E>
    bool appendAttribute(E const* data, std::size_t count, std::size_t& offset) {
        using Traits = ElementTraits<std::remove_cv_t<E>>;
        Attribute attribute;
        attribute.count = count;
        attribute.components = Traits::components;
        attribute.type = Traits::type;
        attribute.elementSize = int(sizeof(E));
        attribute.enabled = count > 0;
        attribute.offset = offset;
        m_attributes.push_back(attribute);
        std::size_t const bytes = count * sizeof(E);
        bool const ok = glBufferSubDataImpl(offset, data, bytes);
        offset += bytes;
        return ok;
    }

    std::vector<Attribute> m_attributes;
    ContextLocalName m_vertexArray{ContextLocalName::Kind::VertexArray};
};

template <>
struct VertexBuffer::ElementTraits<float> {
    static constexpr int components = 1;
    static constexpr unsigned type = 0x1406;  // GL_FLOAT
};

template <>
struct VertexBuffer::ElementTraits<double> {
    static constexpr int components = 1;
    static constexpr unsigned type = 0x140A;  // GL_DOUBLE
};

template <typename Scalar, int Rows, int Options, int MaxRows, int MaxCols>
struct VertexBuffer::ElementTraits<Eigen::Matrix<Scalar, Rows, 1, Options, MaxRows, MaxCols>> {
    static_assert(Rows >= 2 && Rows <= 4, "vertex attributes have 1 to 4 components");
    static constexpr int components = Rows;
    static constexpr unsigned type = ElementTraits<Scalar>::type;
};

}  // namespace Kalvenor::GL
