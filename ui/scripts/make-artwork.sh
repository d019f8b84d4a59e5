#!/usr/bin/env bash
# Redraws the page's four images in public/assets with ImageMagick 6 and the DejaVu fonts. The
# committed files are the reference; this records how they were made, so they can be changed
# rather than replaced. Seeds keep the background's blocks the same from run to run.
set -euo pipefail
cd "$(dirname "$0")/../public/assets"
fonts=/usr/share/fonts/truetype/dejavu

# Product logo: an emblem (a note on a light rounded square) and the wordmark, on transparency.
convert -size 600x194 xc:none \
  -fill '#eef4ff' -draw 'roundrectangle 6,15 170,179 36,36' \
  -fill '#0b2d89' -draw 'ellipse 72,130 27,21 0,360' -draw 'rectangle 90,46 102,128' \
  -draw 'polygon 102,46 138,66 138,94 102,74' \
  -font "$fonts/DejaVuSans-Bold.ttf" -pointsize 80 -fill white -kerning 2 -annotate +194+126 'ТАМСЕЛ' \
  -font "$fonts/DejaVuSansMono-Bold.ttf" -pointsize 19 -fill '#9fb5df' -kerning 4 \
  -annotate +198+168 'МУЗЫКА · ИГРА · ЛАУНЧЕР' \
  -strip PNG32:tamsel-logo.png

# Window background: a wall of 16-pixel stone blocks, darker towards the middle, with a warm and a
# cold glow; a small progressive JPEG (the page lays a dark veil over it).
convert \
  \( -size 46x26 radial-gradient:black-white -level 0,85% \) \
  \( -seed 1917 -size 46x26 plasma:grey50-grey50 -colorspace gray -blur 0x3 -auto-level \) \
  -compose multiply -composite \
  \( -seed 77 -size 46x26 xc:grey50 +noise Random -colorspace gray -level 20%,80% \) \
  -compose blend -define compose:args=35 -composite -auto-level \
  \( -size 1x256 gradient:'#020308'-'#1b2230' -size 1x256 gradient:'#1b2230'-'#59627a' -append \) -clut \
  -filter point -resize 736x416! -crop 736x414+0+0 +repage \
  \( -size 736x414 xc:grey50 -seed 5 -attenuate 1.5 +noise Uniform -colorspace gray -blur 0x0.7 \) \
  -compose softlight -composite \
  \( -size 736x414 xc:black -fill '#b8621f' -draw 'circle 110,340 110,420' -blur 0x60 \) \
  -compose screen -composite \
  \( -size 736x414 xc:black -fill '#24508f' -draw 'circle 610,80 610,140' -blur 0x50 \) \
  -compose screen -composite \
  -strip -interlace JPEG -sampling-factor 4:2:0 -quality 80 minecraft-cave-background.jpg

# Second author's mark: a quill with its shaft and two barb notches cut out; only the alpha counts
# (the page uses it as a mask).
convert -size 512x512 xc:none -fill white -stroke none \
  -draw "path 'M 92 420 C 130 250 280 110 440 72 C 410 230 280 380 92 420 Z'" \
  \( -size 512x512 xc:none -fill none -stroke white -strokewidth 14 -draw "line 104,408 392,120" \
     -stroke none -fill white -draw "polygon 300,300 372,268 352,300" \
     -draw "polygon 220,370 290,352 262,380" \) \
  -compose DstOut -composite \
  -fill white -stroke white -strokewidth 16 -draw "line 52,460 108,404" \
  -strip PNG32:quillet-logo.png

# The first author's mark, velmora-mark.svg, is written by hand: one white path (a ring around a V)
# in the view box 190 190 1120 1120.
