// Marks where other structures lie, on the grid of a reference label map: each output texel is
// carried through "u_refToInput" into the texture of an input label map, and when the label found
// there (nearest texel, label values travel as value / 255) is one of the first "u_numLabels"
// entries of "u_activeLabels", the texel becomes 0. Texels outside the input, or with another
// label, are left as they are (the first pass clears the output to label 1).

in vec3 v_texCoord;
out vec4 fragColor;

uniform GENERIC_SAMPLER u_input;
uniform mat4 u_refToInput;
uniform int u_numLabels;
uniform int u_activeLabels[256];

void main() {
    vec4 inputCoord = u_refToInput * vec4(v_texCoord, 1.0);
    vec3 tc = inputCoord.xyz / inputCoord.w;
    if (any(lessThan(GENERIC_TEXCOORD(tc), GENERIC_TEXCOORD(vec3(0.0)))) ||
        any(greaterThan(GENERIC_TEXCOORD(tc), GENERIC_TEXCOORD(vec3(1.0)))))
        discard;
    int label = int(round(texture(u_input, GENERIC_TEXCOORD(tc)).r * 255.0));
    for (int i = 0; i < u_numLabels && i < 256; ++i) {
        if (u_activeLabels[i] == label) {
            fragColor = vec4(0.0);
            return;
        }
    }
    discard;
}
