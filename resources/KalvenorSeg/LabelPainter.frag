// Brush footprint of one stroke segment of the label painter.
//
// Runs once per texel of the target (the ping texture). Points are in the pixel space of the input
// image: texel k covers [k, k + 1) along each axis, so texel centres lie at k + 0.5; 2D inputs
// ("USE_2D") have z = 0 throughout. The footprint is 1 inside the brush and 0 outside; with
// adaptiveness above 0 texels whose intensity differs from the intensity under the stroke lose
// weight and the footprint becomes soft (the threshold pass cuts it at one half).
//
// "u_output" holds the union of the footprints written by the earlier segments of the same paint;
// the painter renders into a second texture and exchanges the two after each segment, so this
// program never reads the texture it writes.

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

uniform SAMPLER u_inputImage;
uniform SAMPLER u_output;
uniform float u_radius;
uniform float u_adaptiveness;
uniform bool u_sampleOnPath;
uniform float u_window;
uniform float u_level;
uniform vec3 u_spacingFactor;
uniform bool u_multipass;
uniform vec3 u_from;
uniform vec3 u_to;

// Reference intensities taken along the segment when sampling on the path.
const int kPathSamples = 16;

ivec3 currentTexel(ivec3 size) {
#ifdef USE_2D
    return ivec3(ivec2(gl_FragCoord.xy), 0);
#else
    return ivec3(ivec2(gl_FragCoord.xy), clamp(int(floor(v_texCoord.z * float(size.z))), 0, size.z - 1));
#endif
}

vec3 texelCentre(ivec3 texel) {
#ifdef USE_2D
    return vec3(vec2(texel.xy) + 0.5, 0.0);
#else
    return vec3(texel) + 0.5;
#endif
}

// Whether the segment from a to b meets the box [lo, hi] (slab test; an axis along which the segment
// does not move takes the half-open range [lo, hi)).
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

// Distance from p to the segment from a to b, each axis scaled by the spacing factor so that the
// brush is round in millimetres.
float scaledDistance(vec3 p, vec3 a, vec3 b) {
    vec3 ap = (p - a) * u_spacingFactor;
    vec3 ab = (b - a) * u_spacingFactor;
    float lengthSquared = dot(ab, ab);
    float t = lengthSquared > 0.0 ? clamp(dot(ap, ab) / lengthSquared, 0.0, 1.0) : 0.0;
    return length(ap - t * ab);
}

float normalisedIntensity(vec3 position, ivec3 size) {
    ivec3 texel = clamp(ivec3(floor(position)), ivec3(0), size - 1);
#ifdef USE_2D
    texel.z = 0;
#endif
    float window = max(abs(u_window), 1e-6);
    return clamp((FETCH(u_inputImage, texel).r - u_level) / window + 0.5, 0.0, 1.0);
}

// Weight of a texel by how far its intensity lies from the reference: Gaussian in the normalised
// difference, with a tolerance that shrinks from unbounded (adaptiveness 0) to 1% of the display
// window (adaptiveness 1). At the tolerance the weight is one half.
float adaptiveWeight(ivec3 texel, ivec3 size) {
    float intensity = normalisedIntensity(texelCentre(texel), size);
    float difference;
    if (u_sampleOnPath) {
        difference = 1.0;
        int samples = u_from == u_to ? 1 : kPathSamples;
        for (int i = 0; i < samples; ++i) {
            float t = samples > 1 ? float(i) / float(samples - 1) : 0.0;
            difference = min(difference, abs(intensity - normalisedIntensity(mix(u_from, u_to, t), size)));
        }
    } else {
        difference = abs(intensity - normalisedIntensity(u_to, size));
    }
    float tolerance = 0.01 + 0.1 * (1.0 - u_adaptiveness) / u_adaptiveness;
    float ratio = difference / tolerance;
    return exp(-0.6931472 * ratio * ratio);
}

void main() {
    ivec3 size = SIZE(u_output);
    ivec3 texel = currentTexel(size);
    vec3 centre = texelCentre(texel);

    bool inside;
    if (u_radius > 0.0) {
        inside = scaledDistance(centre, u_from, u_to) <= u_radius;
    } else {
        // A brush without radius paints the texels that the segment passes through.
        vec3 lo = vec3(texel);
#ifdef USE_2D
        lo.z = -0.5;
#endif
        inside = segmentMeetsBox(u_from, u_to, lo, lo + vec3(1.0));
    }

    float value = 0.0;
    if (inside) value = u_adaptiveness > 0.0 ? adaptiveWeight(texel, size) : 1.0;
    if (u_multipass) value = max(value, FETCH(u_output, texel).r);
    fragColor = vec4(value);
}
