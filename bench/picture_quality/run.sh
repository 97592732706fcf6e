#!/usr/bin/env bash
# Scores kesconvert's pictures against other text-art converters and the per-pixel bound, on
# synthetic and real videos, and prints the table (also written to BUILD/picture_quality/table.md).
#
#   bench/picture_quality/run.sh [BUILD_DIR] [SECONDS] [VIDEO...]
#
# BUILD_DIR defaults to build, SECONDS (the stretch of each video scored, from its start) to 4.
# Any further VIDEO files are scored after the standard five, each under its file name.
# Needs ffmpeg, chafa and img2txt (caca-utils); the two real videos come from opencv-doc and are
# left out, with a note, when it is not installed.
set -euo pipefail

build=$(realpath "${1:-build}")
seconds=${2:-4}
extra_videos=("${@:3}")
tool="$build/bench/picture_quality/picture_quality"
kesconvert="$build/kesconvert"
work="$build/picture_quality"
jobs=$(nproc)

for program in ffmpeg chafa img2txt "$tool"; do
    command -v "$program" > /dev/null || { echo "run.sh: $program is missing" >&2; exit 1; }
done

rm -rf "$work"
mkdir -p "$work/sources"
rows="$work/rows.tsv"
: > "$rows"

# The synthetic sources, made here at 30 frames a second and stored losslessly.
lavfi() { # NAME GRAPH
    ffmpeg -v error -nostdin -f lavfi -i "$2" -t "$seconds" -c:v ffv1 "$work/sources/$1.mkv"
}
lavfi testsrc2 "testsrc2=size=640x480:rate=30"
lavfi smptebars "smptebars=size=640x480:rate=30"
lavfi gradient "gradients=size=640x480:rate=30:n=4:speed=0.03:seed=7:c0=0x1030c0:c1=0xf0a020:c2=0x20a040:c3=0xe03070"
# A slow blue-to-tan gradient: hues between the palette's, changing by far less than a level a
# frame.
lavfi slow_gradient "gradients=size=640x480:rate=30:n=2:speed=0.004:seed=3:c0=0x2848a8:c1=0xd8a878"
# A light, nearly flat wall (about RGB 220, shaded a little) with a tan object in front, camera
# noise and a small hand-held sway.
lavfi wall "color=c=0xdcd8cf:s=680x510:r=30,geq=r='r(X,Y)+8*X/W-10*Y/H':g='g(X,Y)+6*X/W-10*Y/H':b='b(X,Y)+4*X/W-12*Y/H',drawbox=x=280:y=170:w=120:h=170:color=0x9a6a48:t=fill,drawbox=x=400:y=210:w=30:h=80:color=0x7a4a30:t=8,drawbox=x=285:y=175:w=25:h=160:color=0xb88a66:t=fill,noise=alls=5:allf=t,crop=640:480:20+12*sin(t*1.7):15+9*sin(t*1.1)"
videos=(testsrc2 smptebars gradient slow_gradient wall)
sources=("$work/sources/testsrc2.mkv" "$work/sources/smptebars.mkv" "$work/sources/gradient.mkv"
    "$work/sources/slow_gradient.mkv" "$work/sources/wall.mkv")
data=/usr/share/doc/opencv-doc/examples/data
for name in vtest tree; do
    path="$data/$name.avi"
    if [ -f "$path" ]; then
        videos+=("$name")
        sources+=("$path")
    else
        echo "run.sh: $path is missing (install opencv-doc): $name left out" >&2
    fi
done
# A slow zoom into one of the package's photographs.
if [ -f "$data/fruits.jpg" ]; then
    ffmpeg -v error -nostdin -loop 1 -i "$data/fruits.jpg" -vf "scale=1280:-2,zoompan=z='1+0.0015*on':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=1:s=640x480:fps=30" \
        -t "$seconds" -c:v ffv1 "$work/sources/zoom_fruits.mkv"
    videos+=(zoom_fruits)
    sources+=("$work/sources/zoom_fruits.mkv")
fi
# A slow pan across another, enlarged (a soft field moving by less than a level a frame beside
# sharp edges).
if [ -f "$data/butterfly.jpg" ]; then
    ffmpeg -v error -nostdin -loop 1 -i "$data/butterfly.jpg" -vf "scale=1280:-2,crop=640:480:t*60:200,fps=30" \
        -t "$seconds" -c:v ffv1 "$work/sources/pan_butterfly.mkv"
    videos+=(pan_butterfly)
    sources+=("$work/sources/pan_butterfly.mkv")
fi

for path in "${extra_videos[@]}"; do
    [ -f "$path" ] || { echo "run.sh: no video $path" >&2; exit 1; }
    name=$(basename "$path")
    videos+=("${name%.*}")
    sources+=("$(realpath "$path")")
done

symbols=$("$tool" cp437-symbols)
# Each setting: a label and chafa's options after the common ones (40x25 cells filled exactly,
# code page 437 symbols only, plain output). In 16 colours chafa's bright backgrounds are kept;
# its own idea of the 16 colours is not the CGA's, so a setting in full colour, each colour then
# taken to the nearest CGA colour by this harness, is tried too.
chafa_settings=(
    "chafa-w9:-c 16 -p off -w 9"
    "chafa-w9-pre:-c 16 -p on -w 9"
    "chafa-w9-din99d:-c 16 -p off -w 9 --color-space din99d"
    "chafa-w9-diffusion:-c 16 -p off -w 9 --dither diffusion"
    "chafa-full-w9:-c full -p off -w 9"
)
img2txt_settings=(
    "img2txt:"
    "img2txt-none:-d none"
    "img2txt-ordered4:-d ordered4"
)

export symbols
convert_one() { # TOOL OPTIONS PNG OUTPUT
    local tool=$1 options=$2 png=$3 output=$4
    # shellcheck disable=SC2086 # the options are words
    if [ "$tool" = chafa ]; then
        chafa -f symbols -s 40x25 --stretch --symbols "$symbols" -O 0 --animate off \
            --threads 1 $options "$png" > "$output"
    else
        img2txt -W 40 -H 25 -f utf8 $options "$png" > "$output"
    fi
}
export -f convert_one

for i in "${!videos[@]}"; do
    name=${videos[$i]}
    source=${sources[$i]}
    dir="$work/$name"
    mkdir -p "$dir"
    echo "== $name" >&2
    # The source frames exactly as kesconvert scales them.
    "$tool" frames "$source" "$dir/frames" --seconds "$seconds" > /dev/null

    methods=()
    if [ -x "$kesconvert" ]; then
        # At the source's own rate, so that the movie's frames pair with the source frames (by
        # default a source below 20 a second gets a multiple of its rate).
        fps=$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 \
            "$source" | awk -F/ '{ printf "%.3f", $1 / ($2 ? $2 : 1) }')
        "$kesconvert" --quiet --duration "$seconds" --fps "$fps" "$source" "$dir/movie.ksq"
        "$kesconvert" --quiet --dither none --duration "$seconds" --fps "$fps" "$source" \
            "$dir/movie-none.ksq"
        "$kesconvert" --quiet --refine --duration "$seconds" --fps "$fps" "$source" \
            "$dir/movie-refine.ksq"
        methods+=(--movie "kesconvert=$dir/movie.ksq" --movie "kesconvert-none=$dir/movie-none.ksq"
            --movie "kesconvert-refine=$dir/movie-refine.ksq")
    else
        echo "run.sh: no $kesconvert: the picture engine is run by the tool instead" >&2
        methods+=(--engine picture-engine --engine "picture-engine-none=dither=none")
    fi
    for setting in "${chafa_settings[@]}" "${img2txt_settings[@]}"; do
        label=${setting%%:*}
        options=${setting#*:}
        program=chafa
        [[ $label == img2txt* ]] && program=img2txt
        mkdir -p "$dir/$label"
        for png in "$dir"/frames/*.png; do
            base=$(basename "$png" .png)
            printf '%s\0%s\0%s\0%s\0' "$program" "$options" "$png" "$dir/$label/$base.txt"
        done | xargs -0 -n 4 -P "$jobs" bash -c 'convert_one "$@"' _
        methods+=(--ansi "$label=$dir/$label")
    done
    methods+=(--nearest "nearest-16" --source "source-own")
    "$tool" score "$source" --seconds "$seconds" --video "$name" --rows "$rows" \
        --look "$work/look" \
        "${methods[@]}"
done

"$tool" table "$rows" --out "$work/table.md"
echo "run.sh: table written to $work/table.md; middle frames of every method in $work/look" >&2
