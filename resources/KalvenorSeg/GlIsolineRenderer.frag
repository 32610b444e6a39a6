// Outlines of the labels of a label map over a slice view, "u_widthPx" screen pixels wide at every
// zoom. A fragment is coloured when it shows a label (not 0) and some point within "u_widthPx"
// screen pixels of it shows another value, so each outline runs along the inside of its label's
// region in that label's colour ("u_colormap" entry L; labels beyond the table take its last
// entry). Points are probed in screen-pixel steps: "u_texCoordsPerFragmentX" and "...Y" give the
// texture-coordinate offset of one screen pixel along x and y. Outside the label map counts as 0.

in vec3 v_worldPosition;
out vec4 fragColor;

uniform mat4 u_worldToTexture;
#ifdef SLICE3D
uniform sampler3D u_labelsNearest;
#else
uniform sampler2D u_labelsNearest;
#endif
uniform vec3 u_labelsTexSize;
uniform sampler2D u_colormap;
uniform vec3 u_texCoordsPerFragmentX;
uniform vec3 u_texCoordsPerFragmentY;
uniform float u_widthPx;

int labelAt(vec3 coordinates) {
    if (any(lessThan(coordinates, vec3(0.0))) || any(greaterThan(coordinates, vec3(1.0)))) return 0;
#ifdef SLICE3D
    float stored = texture(u_labelsNearest, coordinates).r;
#else
    float stored = texture(u_labelsNearest, coordinates.xy).r;
#endif
    return int(round(stored * 255.0));
}

void main() {
    vec4 texture4 = u_worldToTexture * vec4(v_worldPosition, 1.0);
    vec3 coordinates = texture4.xyz / texture4.w;
    int own = labelAt(coordinates);
    if (own == 0) discard;

    int reach = int(ceil(u_widthPx));
    float reachSquared = u_widthPx * u_widthPx;
    bool nearBoundary = false;
    for (int j = -reach; j <= reach && !nearBoundary; ++j) {
        for (int i = -reach; i <= reach; ++i) {
            if (float(i * i + j * j) > reachSquared) continue;
            vec3 probe = coordinates + float(i) * u_texCoordsPerFragmentX + float(j) * u_texCoordsPerFragmentY;
            if (labelAt(probe) != own) {
                nearBoundary = true;
                break;
            }
        }
    }
    if (!nearBoundary) discard;
    int entries = textureSize(u_colormap, 0).x;
    fragColor = texelFetch(u_colormap, ivec2(min(own, entries - 1), 0), 0);
}
