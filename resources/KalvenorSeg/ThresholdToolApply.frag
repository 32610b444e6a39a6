// Writes the threshold tool's label into one frame of a label map, texel by texel: a texel takes
// "u_label" when the image value at the same position lies in ["u_low", "u_high"] (normalised
// texture scale; a range whose low end lies above its high end selects nothing), its current label
// is not locked in "u_preserveLabels" (value v is bit v & 31 of word v >> 5) and, with the include
// "mask", the mask admits the position; otherwise it keeps its label from "u_labelMap". Label
// values travel as value / 255. The pass writes a texture other than "u_labelMap".

in vec3 v_texCoord;
out vec4 fragColor;

uniform GENERIC_SAMPLER u_image;
uniform GENERIC_SAMPLER u_labelMap;
uniform float u_low;
uniform float u_high;
uniform float u_label;
uniform uint u_preserveLabels[8];

void main() {
    float stored = texture(u_labelMap, GENERIC_TEXCOORD(v_texCoord)).r;
    int current = clamp(int(round(stored * 255.0)), 0, 255);
    float value = texture(u_image, GENERIC_TEXCOORD(v_texCoord)).r;
    bool selected = value >= u_low && value <= u_high;
    selected = selected && ((u_preserveLabels[current >> 5] >> uint(current & 31)) & 1u) == 0u;
#ifdef MASK_mask
    selected = selected && mask_isInside(v_texCoord);
#endif
    fragColor = vec4(selected ? u_label : float(current) / 255.0);
}
