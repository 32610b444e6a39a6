// Writes the painted label into the label map: texels under the footprint ("u_stencil" at least
// one half) take "u_label" (or 0 when erasing) unless their current label is locked in
// "u_preserveLabels" (value v is bit v & 31 of word v >> 5) or, with the include "mask", they lie
// outside the input image's mask. Every other texel keeps its label. Label values travel as
// value / 255.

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

uniform SAMPLER u_labelMap;
uniform SAMPLER u_stencil;
uniform float u_label;
uniform bool u_erase;
uniform uint u_preserveLabels[8];

void main() {
    ivec3 size = SIZE(u_labelMap);
#ifdef USE_2D
    ivec3 texel = ivec3(ivec2(gl_FragCoord.xy), 0);
#else
    ivec3 texel = ivec3(ivec2(gl_FragCoord.xy), clamp(int(floor(v_texCoord.z * float(size.z))), 0, size.z - 1));
#endif
    int current = clamp(int(round(FETCH(u_labelMap, texel).r * 255.0)), 0, 255);
    bool keep = FETCH(u_stencil, texel).r < 0.5;
    keep = keep || ((u_preserveLabels[current >> 5] >> uint(current & 31)) & 1u) != 0u;
#ifdef MASK_mask
    keep = keep || !mask_isInside((vec3(texel) + 0.5) / vec3(size));
#endif
    float written = u_erase ? 0.0 : u_label;
    fragColor = vec4(keep ? float(current) / 255.0 : written);
}
