#!/bin/bash
# Renders docs/mapa-sklejania.png, the manual's picture of the map page: the sheets of Łęknica
# from the sample tree (2009 and 2010, one coordinate system) merged with joining and both
# checks, and the section of the layer "użytki" shown by Chromium at twice its pixel size.
# Chromium is needed only here, to look at the page as users will; the build takes the
# picture as committed.
#   scripts/render-map-picture.sh [BUILD_DIR]      (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/src/batch/trasolit-batch" merge "$root/data/Dane_testowe" "$work/wyniki" \
    --join --touch --overlap --quiet \
    --exclude-file "Gmina Żary/2010/użytki.mif" --exclude-file "Gmina Żary/2010/dzialki.shp" \
    --exclude-file "Gmina Żary/2010/drogi.mif" > /dev/null
page=$(ls "$work"/wyniki/*/raport_mapa.html)
# Only the section of "użytki": the page's heading and the other sections hidden.
sed 's|</style>|body>h1,body>p,section:not([id="mapa_użytki"]){display:none}h2{margin-top:0}</style>|' \
    "$page" > "$work/mapa.html"
chromium --headless --no-sandbox --hide-scrollbars --force-device-scale-factor=2 \
    --window-size=1060,600 --screenshot="$root/docs/mapa-sklejania.png" \
    "file://$work/mapa.html" 2> /dev/null
echo "$root/docs/mapa-sklejania.png"
