// Centre line of a stroke segment: writes "u_value" into every texel of the target that the
// segment from "u_from" to "u_to" (pixel space: texel k covers [k, k + 1)) passes through, and
// nothing anywhere else, so the rest of the target keeps its content. Works for 2D and 3D targets
// alike: a 2D target has one slice covering z in [0, 1), and 2D strokes have z = 0.

in vec3 v_texCoord;
out vec4 fragColor;

uniform ivec3 u_textureSize;
uniform float u_value;
uniform vec3 u_from;
uniform vec3 u_to;

bool segmentMeetsBox(vec3 a, vec3 b, vec3 lo, vec3 hi) {
    vec3 d = b - a;
    float t0 = 0.0;
    float t1 = 1.0;
    for (int i = 0; i < 3; ++i) {
        if (abs(d[i]) < 1e-9) {
            if (a[i] < lo[i] || a[i] >= hi[i]) return false;
        } else {
            float ta = (lo[i] - a[i]) / d[i];
            float tb = (hi[i] - a[i]) / d[i];
            t0 = max(t0, min(ta, tb));
            t1 = min(t1, max(ta, tb));
        }
    }
    return t0 <= t1;
}

void main() {
    vec3 texel = floor(v_texCoord * vec3(u_textureSize));
    if (!segmentMeetsBox(u_from, u_to, texel, texel + vec3(1.0))) discard;
    fragColor = vec4(u_value);
}
