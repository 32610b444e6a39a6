// Turns the brush footprint into a binary mask: 1 where the stencil lies above "u_threshold",
// else 0. With "u_sliceOnly" the mask is further restricted to the slab of the slice plane through
// "u_slicePoint" with normal "u_sliceNormal" (world coordinates, millimetres): a texel is kept when
// the signed distance d of its centre from the plane satisfies -t < d <= t, t = "u_halfThickness"
// (half a voxel along the normal). The half-open slab keeps exactly one voxel layer even when the
// plane passes exactly between two layers.

#ifdef USE_2D
#define SAMPLER sampler2D
#define FETCH(s, p) texelFetch(s, (p).xy, 0)
#define SIZE(s) ivec3(textureSize(s, 0), 1)
#else
#define SAMPLER sampler3D
#define FETCH(s, p) texelFetch(s, (p), 0)
#define SIZE(s) textureSize(s, 0)
#endif

in vec3 v_texCoord;
out vec4 fragColor;

uniform SAMPLER u_stencil;
uniform float u_threshold;
uniform bool u_sliceOnly;
uniform mat4 u_textureToWorld;
uniform vec3 u_sliceNormal;
uniform vec3 u_slicePoint;
uniform float u_halfThickness;

void main() {
    ivec3 size = SIZE(u_stencil);
#ifdef USE_2D
    ivec3 texel = ivec3(ivec2(gl_FragCoord.xy), 0);
#else
    ivec3 texel = ivec3(ivec2(gl_FragCoord.xy), clamp(int(floor(v_texCoord.z * float(size.z))), 0, size.z - 1));
#endif
    bool inside = FETCH(u_stencil, texel).r > u_threshold;
    if (inside && u_sliceOnly) {
        vec3 textureCoordinate = (vec3(texel) + 0.5) / vec3(size);
        vec4 world = u_textureToWorld * vec4(textureCoordinate, 1.0);
        float distance = dot(world.xyz / world.w - u_slicePoint, u_sliceNormal);
        inside = distance > -u_halfThickness && distance <= u_halfThickness;
    }
    fragColor = vec4(inside ? 1.0 : 0.0);
}
