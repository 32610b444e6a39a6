// The threshold tool's preview over a slice view: a fragment shows "u_color" when the image value
// under it lies in ["u_low", "u_high"] (normalised texture scale; a range whose low end lies above
// its high end selects nothing), the label at the same texture position of "u_labelMap" (a label
// map of the image's geometry) is not locked in "u_preserveLabels" (value v is bit v & 31 of word
// v >> 5) and, with the include "mask", the mask admits it; otherwise nothing is drawn.

in vec3 v_worldPosition;
out vec4 fragColor;

uniform mat4 u_worldToTexture;
#ifdef SLICE3D
uniform sampler3D u_tex;
uniform sampler3D u_labelMap;
#define COORDINATES(c) (c)
#else
uniform sampler2D u_tex;
uniform sampler2D u_labelMap;
#define COORDINATES(c) (c).xy
#endif
uniform float u_low;
uniform float u_high;
uniform vec4 u_color;
uniform uint u_preserveLabels[8];

void main() {
    vec4 texture4 = u_worldToTexture * vec4(v_worldPosition, 1.0);
    vec3 coordinates = texture4.xyz / texture4.w;
    if (any(lessThan(coordinates, vec3(0.0))) || any(greaterThan(coordinates, vec3(1.0)))) discard;
    float value = texture(u_tex, COORDINATES(coordinates)).r;
    if (value < u_low || value > u_high) discard;
    int label = clamp(int(round(texture(u_labelMap, COORDINATES(coordinates)).r * 255.0)), 0, 255);
    if (((u_preserveLabels[label >> 5] >> uint(label & 31)) & 1u) != 0u) discard;
#ifdef MASK_mask
    if (!mask_isInside(coordinates)) discard;
#endif
    fragColor = u_color;
}
