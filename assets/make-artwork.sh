#!/usr/bin/env bash
# Draws the launcher's artwork with ImageMagick (Debian's imagemagick, IM6) and
# the Liberation fonts. The results are kept in this folder and embedded in
# the executable at build time; rerun this script only to change the artwork.
#
#   background.jpg  769 x 240  window background, loading notice at the bottom
#                              centre (where the JOGAR button appears)
#   ok.png          120 x 48   red JOGAR button, drawn over its own patch of
#                              the background so its rounded corners blend in
#   minimize.png     14 x 13   dark bar on a light grey square
#   close.png        14 x 13   dark cross on a light grey square
#   icon.png         48 x 48   256-colour program icon
set -euo pipefail
cd "$(dirname "$0")"

font() { fc-match -f '%{file}' "$1"; }
SANS=$(font 'Liberation Sans:style=Regular')
SANS_BOLD=$(font 'Liberation Sans:style=Bold')
SERIF_BOLD=$(font 'Liberation Serif:style=Bold')
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

W=769 H=240

# Night-sky base: deep blue to violet, a warm glow behind the title, a vignette.
convert -size ${W}x${H} gradient:'#0d1630'-'#2a1240' -rotate 0 "$tmp/base.png"
convert -size 1000x420 radial-gradient:'#5a3a14'-black \
        -gravity center -crop ${W}x${H}+0+60 +repage "$tmp/glow.png"
convert "$tmp/base.png" "$tmp/glow.png" -compose screen -composite "$tmp/sky.png"
# A few faint stars, placed by a fixed seed so the picture is reproducible.
convert -size ${W}x${H} xc:none -seed 7 +noise Random -channel G -separate +channel \
        -threshold 99.6% -morphology Dilate Disk:0.6 -blur 0x0.5 \
        -background none -alpha copy -fill '#fff6d8' -colorize 100 -channel A -evaluate multiply 0.55 +channel \
        "$tmp/stars.png"
# Mountains along the bottom, two layers.
convert -size ${W}x${H} xc:none -fill '#120a22' \
        -draw "polygon 0,240 0,190 60,160 120,182 190,140 260,176 330,150 400,186 470,146 540,172 610,136 680,170 769,150 769,240" \
        -fill '#0a0616' \
        -draw "polygon 0,240 0,214 80,196 150,214 230,192 310,216 390,200 470,218 560,194 640,214 720,198 769,210 769,240" \
        "$tmp/hills.png"
convert "$tmp/sky.png" "$tmp/stars.png" -composite "$tmp/hills.png" -composite "$tmp/scene.png"

# Title with a gold face and a dark outline.
convert -size ${W}x60 xc:none -font "$SERIF_BOLD" -pointsize 34 -gravity north \
        -stroke '#1a0d02' -strokewidth 4 -annotate +0+12 'TIRVALO VALKREN' \
        -stroke none -fill '#f3d27a' -annotate +0+12 'TIRVALO VALKREN' "$tmp/title.png"
convert "$tmp/title.png" \( +clone -channel A -blur 0x4 -level 0,60% +channel -fill '#ffb640' -colorize 100 \) \
        -compose dst-over -composite "$tmp/title-glow.png"
# Panel behind the status line and the two bars (label 72..89, bars 96..125).
convert -size ${W}x${H} xc:none -fill '#00000088' -stroke '#c9a24a66' -strokewidth 1 \
        -draw "roundrectangle 100,62 668,134 8,8" "$tmp/panel.png"
convert "$tmp/scene.png" "$tmp/title-glow.png" -geometry +0+0 -composite \
        "$tmp/panel.png" -composite \
        -font "$SANS" -pointsize 10 -fill '#c8bfe0' -gravity northwest -annotate +8+226 'QLX Launcher' \
        "$tmp/clean.png"

# The loading notice sits exactly where the JOGAR button (320,184 120x48) appears.
convert "$tmp/clean.png" -fill '#00000099' -stroke '#c9a24a88' -strokewidth 1 \
        -draw "roundrectangle 322,188 437,228 6,6" -stroke none \
        -font "$SANS_BOLD" -pointsize 12 -fill '#f3d27a' -gravity north \
        -annotate -5+194 'Carregando...' \
        -font "$SANS" -pointsize 9 -fill '#c8bfe0' -annotate -5+211 'verificando o jogo' \
        -quality 92 -sampling-factor 1x1 -strip background.jpg

# JOGAR: a glossy red rounded button over its own piece of the clean background.
convert "$tmp/clean.png" -crop 120x48+320+184 +repage "$tmp/ok-under.png"
convert -size 120x48 xc:none \
        -fill '#3a0505' -draw "roundrectangle 1,2 118,46 10,10" \
        \( -size 116x42 gradient:'#f0443a'-'#8c0f0f' \) -geometry +2+2 -compose src-in -composite \
        "$tmp/ok-fill.png"
convert -size 120x48 xc:none -fill '#3a0505' -draw "roundrectangle 1,1 118,46 10,10" "$tmp/ok-mask.png"
convert -size 120x48 gradient:'#ff5a4a'-'#8a0c0c' "$tmp/ok-grad.png"
convert "$tmp/ok-grad.png" "$tmp/ok-mask.png" -compose copy-opacity -composite "$tmp/ok-body.png"
convert -size 120x48 xc:none -fill '#ffffff40' -draw "roundrectangle 5,4 114,22 8,8" "$tmp/ok-shine.png"
convert -size 120x48 xc:none -fill none -stroke '#f7d88a' -strokewidth 1.5 \
        -draw "roundrectangle 1.5,1.5 118.5,46.5 10,10" "$tmp/ok-rim.png"
convert "$tmp/ok-under.png" "$tmp/ok-body.png" -composite "$tmp/ok-shine.png" -composite \
        "$tmp/ok-rim.png" -composite \
        -font "$SANS_BOLD" -pointsize 22 -gravity center \
        -fill '#4a0000' -annotate +1+2 'JOGAR' -fill '#ffffff' -annotate +0+0 'JOGAR' \
        -alpha off -depth 8 -strip ok.png

# Window buttons: light grey squares with a dark glyph.
convert -size 14x13 xc:'#d4d0c8' -fill none -stroke '#808080' -draw 'rectangle 0,0 13,12' \
        -stroke none -fill '#202020' -draw 'rectangle 3,8 10,9' -alpha off -depth 8 -strip minimize.png
convert -size 14x13 xc:'#d4d0c8' -fill none -stroke '#808080' -draw 'rectangle 0,0 13,12' \
        -stroke '#202020' -strokewidth 1.6 -draw 'line 4,3 9,9' -draw 'line 9,3 4,9' -alpha off -depth 8 -strip close.png

# Icon: a gold "T" on a red shield, reduced to 256 colours.
convert -size 48x48 xc:none \
        -fill '#2a0606' -draw "polygon 6,4 42,4 42,24 24,45 6,24" \
        -fill '#b81c1c' -draw "polygon 9,7 39,7 39,23 24,41 9,23" \
        -font "$SERIF_BOLD" -pointsize 30 -gravity center -fill '#2a1402' -annotate +1-1 'T' \
        -fill '#f3d27a' -annotate +0-2 'T' \
        -colors 256 -strip PNG8:icon.png
echo "artwork written to $(pwd)"
