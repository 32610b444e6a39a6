# Sourced by command-line test scripts: the small inputs that several of them run on.
#   header FILE ELEMENT-TYPE DIMS MODALITY-LINE DATA-FILE
#                     writes a 3-D header of 0.5 x 0.75 x 2 mm voxels naming DATA-FILE
#   bodyCt DIR        DIR/ct.mhd: a 40 x 40 x 20 CT of 1 mm, a body of 50 HU in air of -1000 HU
#   doseInputs DIR CT the dose computation's inputs: DIR/CT.mhd, a CT of five tissue blocks;
#                     DIR/source.mhd, its source; DIR/kernels, five 1 x 1 x 1 kernels
#   rectangleLabels DIR DIR/labels.mhd: a 16 x 12 label map of 0.5 x 0.75 mm, label 1 in columns 4 to
#                     11 and rows 3 to 8 (48 pixels)
#   openStroke DIR    DIR/labels.components beside it: a saved open contour, a stroke of label 2
#                     along row 10 of radius 1 pixel, which is painted back on the GPU
header() {
    printf 'ObjectType = Image\nNDims = 3\nDimSize = %s\nElementType = %s\nElementSpacing = 0.5 0.75 2\n%sElementDataFile = %s\n' \
        "$3" "$2" "$4" "$5" >"$1"
}

bodyCt() {
    perl -e 'for my $z (0 .. 19) { for my $y (0 .. 39) { for my $x (0 .. 39) {
        print pack("s<", ($x > 8 && $x < 31 && $y > 8 && $y < 31) ? 50 : -1000) } } }' >"$1/ct.raw"
    printf 'ObjectType = Image\nNDims = 3\nDimSize = 40 40 20\nElementSpacing = 1 1 1\nElementType = MET_SHORT\nModality = MET_MOD_CT\nElementDataFile = ct.raw\n' \
        >"$1/ct.mhd"
}

doseInputs() {
    mkdir -p "$1/kernels"
    # CT of 10 x 2 x 2 signed 16-bit values, little endian: -900 -500 -100 50 500 HU, two columns each.
    local row='\x7c\xfc\x7c\xfc\x0c\xfe\x0c\xfe\x9c\xff\x9c\xff\x32\x00\x32\x00\xf4\x01\xf4\x01'
    for _ in 1 2 3 4; do printf "$row"; done >"$1/$2.raw"
    header "$1/$2.mhd" MET_SHORT "10 2 2" "Modality = MET_MOD_CT
" "$2.raw"
    for _ in $(seq 40); do printf '\x64\x00'; done >"$1/source.raw"
    header "$1/source.mhd" MET_USHORT "10 2 2" "Modality = DOSE
" source.raw
    local weight=1 tissue
    for tissue in air lung fat tissue bone; do
        printf "\\x0$weight" >"$1/kernels/$tissue.raw"
        header "$1/kernels/$tissue.mhd" MET_UCHAR "1 1 1" "" "$tissue.raw"
        weight=$((weight + 1))
    done
}

rectangleLabels() {
    printf 'ObjectType = Image\nNDims = 2\nDimSize = 16 12\nElementSpacing = 0.5 0.75\nElementType = MET_UCHAR\nModality = LABEL\nElementDataFile = labels.raw\n' \
        >"$1/labels.mhd"
    local x y
    for y in $(seq 0 11); do
        for x in $(seq 0 15); do
            if [ "$x" -ge 4 ] && [ "$x" -le 11 ] && [ "$y" -ge 3 ] && [ "$y" -le 8 ]; then printf '\001'; else printf '\000'; fi
        done
    done >"$1/labels.raw"
}

openStroke() {
    cat >"$1/labels.components" <<'COMPONENTS'
components {
    ContoursStorageComponent {
        frameCount [uint64] = 1
        frame\s0 {
            contour\s0 {
                points [vec3d[]] = 0.5 7.5 0 4 7.5 0 7.5 7.5 0
                labelValue [int] = 2
                type [string] = Open Polyline
                name [string] = stroke
                frame [int] = 0
                creationMode [int] = 62
                marginOrRadius [int] = 1
                adaptiveness [int] = 0
                display\sconfiguration {
                }
            }
        }
    }
}
COMPONENTS
}
