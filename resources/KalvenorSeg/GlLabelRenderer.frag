// Draws a label map over a slice view: every fragment of the slice plane takes the colour of the
// label under it with the overlay's opacity. Label 0 (unlabelled) is not drawn, so the image shows
// through. Labels beyond the colour table take its last colour.

in vec3 v_worldPosition;
out vec4 fragColor;

uniform mat4 u_worldToTexture;
#ifdef SLICE3D
uniform sampler3D u_labels;
#else
uniform sampler2D u_labels;
#endif
uniform sampler2D u_colors;
uniform float u_opacity;

void main() {
    vec4 texture4 = u_worldToTexture * vec4(v_worldPosition, 1.0);
    vec3 coordinates = texture4.xyz / texture4.w;
    if (any(lessThan(coordinates, vec3(0.0))) || any(greaterThan(coordinates, vec3(1.0)))) discard;
#ifdef SLICE3D
    float stored = texture(u_labels, coordinates).r;
#else
    float stored = texture(u_labels, coordinates.xy).r;
#endif
    int label = int(round(stored * 255.0));
    if (label <= 0) discard;
    int entries = textureSize(u_colors, 0).x;
    // Texel L holds the colour of label L; RGB tables read alpha 1, RGBA tables carry their own.
    vec4 color = texelFetch(u_colors, ivec2(min(label, entries - 1), 0), 0);
    fragColor = vec4(color.rgb, color.a * u_opacity);
}
