// Draws the watershed tool's preview over a slice view: every fragment of the slice plane whose
// preview label is set and differs from the label map's current label takes the preview colour of
// that label, at the overlay's opacity; the label renderer shows the current labels beneath. With
// the "mask" include, only the mask's inside is drawn. Labels beyond the colour table take its last
// colour.

in vec3 v_worldPosition;
out vec4 fragColor;

uniform mat4 u_worldToTexture;
#ifdef SLICE3D
uniform sampler3D u_labels;
uniform sampler3D u_preview;
#else
uniform sampler2D u_labels;
uniform sampler2D u_preview;
#endif
uniform sampler2D u_colors;
uniform float u_opacity;

int labelAt(float stored) {
    return int(round(stored * 255.0));
}

void main() {
    vec4 texture4 = u_worldToTexture * vec4(v_worldPosition, 1.0);
    vec3 coordinates = texture4.xyz / texture4.w;
    if (any(lessThan(coordinates, vec3(0.0))) || any(greaterThan(coordinates, vec3(1.0)))) discard;
#ifdef MASK_mask
    if (!mask_isInside(coordinates)) discard;
#endif
#ifdef SLICE3D
    int preview = labelAt(texture(u_preview, coordinates).r);
    int current = labelAt(texture(u_labels, coordinates).r);
#else
    int preview = labelAt(texture(u_preview, coordinates.xy).r);
    int current = labelAt(texture(u_labels, coordinates.xy).r);
#endif
    if (preview <= 0 || preview == current) discard;
    int entries = textureSize(u_colors, 0).x;
    vec4 color = texelFetch(u_colors, ivec2(min(preview, entries - 1), 0), 0);
    fragColor = vec4(color.rgb, color.a * u_opacity);
}
