#!/usr/bin/env bash
# Builds the demo catalogue server folder: a dozen channels over four
# countries and three types, each a short generated clip with its name drawn
# into the picture and a tone, served by lumivex-server from DEMO_DIR; the
# same channels (and a few hundred more names over the same clips) as a
# channel list, channels.m3u, with logos, numbers and a programme guide,
# guide.xml, generated around the present time.
#
#   demo.sh BUILD_DIR DEMO_DIR [HOST:PORT]
#
# HOST:PORT is where the demo server will answer (default 127.0.0.1:8391,
# the player's default catalogue server); every address in the catalogue
# points there. Among the channels: plain MP4 addresses, one ASX playlist of
# two entries, one HLS channel, a clip with two audio tracks (English and
# French), an interlaced 576i clip, and one channel on a closed port that
# never answers (the failure road). The list also holds a channel served
# only to a player that sends a given user agent: the server is to be told
# so with the rule in DEMO_DIR/.required-header (its --require-header
# option; dotfiles are not served).
#
# LUMIVEX_DEMO_SECONDS sets the length of the clips (default 24), for tests
# that make a demo of their own.
#
# A second run reuses the clips. The catalogue is rebuilt only when its
# listing changes (another HOST:PORT, another channel list), and then its
# version rises, so a player that has the old one downloads the new one.
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: demo.sh BUILD_DIR DEMO_DIR [HOST:PORT]" >&2
  exit 2
fi
build="$1"
demo="$2"
address="${3:-127.0.0.1:8391}"
host="${address%:*}"
base="http://$address"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
[ -r "$font" ] || { echo "demo: $font is missing (Debian package fonts-dejavu-core)" >&2; exit 1; }
mkdir -p "$demo"

seconds="${LUMIVEX_DEMO_SECONDS:-24}"
# The user agent the night channel is served to, and the rule that tells
# the server so.
agent="Lumivex Demo/1.0"
printf '/night/ User-Agent: %s\n' "$agent" > "$demo/.required-header.part"
mv "$demo/.required-header.part" "$demo/.required-header"
# The picture of a clip: a test source, the channel's name across the lower
# part and a running clock in the corner, so that every clip moves.
picture() { # source, title
  printf '%s,drawtext=fontfile=%s:text=%s:fontsize=44:fontcolor=white:borderw=3:bordercolor=black@0.8:x=(w-text_w)/2:y=h-text_h-40,drawtext=fontfile=%s:text=%s:fontsize=22:fontcolor=white:box=1:boxcolor=black@0.5:boxborderw=6:x=w-text_w-16:y=16' \
    "$1" "$font" "'$2'" "$font" "'%{pts\\:hms}'"
}
encode() { # output, source, title, tone frequency, format options...
  local out="$1" source="$2" title="$3" tone="$4"
  shift 4
  ffmpeg -loglevel error -nostdin -y \
    -f lavfi -i "$(picture "$source" "$title")" \
    -f lavfi -i "sine=frequency=$tone:beep_factor=2:sample_rate=48000" \
    -t "$seconds" -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 50 -c:a aac -b:a 96k "$@"
}
clip() { # file name, title, source, tone frequency
  local out="$demo/$1.mp4"
  [ -s "$out" ] && return 0
  echo "demo: making $1.mp4" >&2
  encode "$out.part" "$3" "$2" "$4" -movflags +faststart -f mp4 "$out.part" && mv "$out.part" "$out"
}
hls() { # folder name, title, source, tone frequency
  local folder="$demo/$1"
  [ -s "$folder/index.m3u8" ] && return 0
  echo "demo: making $1/index.m3u8" >&2
  rm -rf "$folder.part" && mkdir -p "$folder.part"
  encode "$folder.part" "$3" "$2" "$4" -f hls -hls_time 4 -hls_playlist_type vod \
    -hls_segment_filename "$folder.part/segment%02d.ts" "$folder.part/index.m3u8"
  rm -rf "$folder" && mv "$folder.part" "$folder"
}
# A clip with two audio tracks, each its own tone: English, then French.
two_tracks() { # file name, title, source
  local out="$demo/$1.mp4"
  [ -s "$out" ] && return 0
  echo "demo: making $1.mp4" >&2
  ffmpeg -loglevel error -nostdin -y \
    -f lavfi -i "$(picture "$3" "$2")" \
    -f lavfi -i "sine=frequency=440:beep_factor=2:sample_rate=48000" \
    -f lavfi -i "sine=frequency=660:beep_factor=4:sample_rate=48000" \
    -map 0 -map 1 -map 2 -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra \
    -t "$seconds" -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 50 -c:a aac -b:a 96k \
    -movflags +faststart -f mp4 "$out.part" && mv "$out.part" "$out"
}
# An interlaced clip as broadcast television sends it: 720x576, two moments
# woven into each frame (top field first), marked so in the stream, in
# MPEG-TS. A white bar crosses fast, so that an undeinterlaced picture shows
# its combs.
interlaced() { # file name, title
  local out="$demo/$1.ts"
  [ -s "$out" ] && return 0
  echo "demo: making $1.ts" >&2
  ffmpeg -loglevel error -nostdin -y \
    -f lavfi -i "$(picture "smptebars=size=720x576:rate=50" "$2")[bars];color=c=white:size=60x300:rate=50[bar];[bars][bar]overlay=x='mod(t*720,720)':y=120:shortest=1,tinterlace=mode=interleave_top,setfield=tff[out0]" \
    -f lavfi -i "sine=frequency=370:beep_factor=2:sample_rate=48000" \
    -t "$seconds" -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -flags +ildct+ilme -field_order tt \
    -c:a aac -b:a 96k -f mpegts "$out.part" && mv "$out.part" "$out"
}
size=640x360:rate=25
moving() { # background colour, box colour
  printf 'color=c=%s:size=%s,drawbox=x=mod(t*120\\,600):y=140:w=40:h=40:c=%s:t=fill' "$1" "$size" "$2"
}

clip news      "Lumivex News"     "testsrc2=size=$size"                  440
clip alps      "Alpine Lakes"     "gradients=size=$size:speed=0.05"      330
clip chanson   "Chanson"          "$(moving maroon gold)"                523
clip ocean     "Ocean"            "$(moving teal white)"                 294
clip lisbon    "Lisbon Today"     "smptehdbars=size=$size"               392
hls  fado      "Fado Nights"      "life=size=160x90:rate=25:mold=10:ratio=0.2:death_color=#203040:life_color=#f0c040,scale=640:360:flags=neighbor" 349
clip evening-1 "City Evening (1)" "mandelbrot=size=$size"                466
clip evening-2 "City Evening (2)" "$(moving darkorange navy)"            587
clip madrid    "Madrid 24"        "rgbtestsrc=size=$size"                415
clip sierra    "Sierra"           "$(moving darkgreen yellow)"           262
clip rome      "Rome Bulletin"    "testsrc=size=$size"                   494
clip opera     "Opera Live"       "$(moving indigo pink)"                659
two_tracks forum "Paris Forum"    "$(moving navy orange)"
interlaced archive "Archive 576i"
mkdir -p "$demo/night"
clip night/owl "Night Owl"        "$(moving saddlebrown silver)"         311

# The ASX playlist is rewritten on every run: its entries carry HOST:PORT.
cat > "$demo/evening.asx.part" <<ASX
<ASX version="3.0">
  <Entry><Ref href="$base/evening-1.mp4"/></Entry>
  <Entry><Ref href="$base/evening-2.mp4"/></Entry>
</ASX>
ASX
mv "$demo/evening.asx.part" "$demo/evening.asx"

# Port 9 (discard) on the demo's host: nothing listens there, so this
# channel shows what a dead address does.
printf '%s\t%s\t%s\t%s\t%s\n' \
  "France"   "News"   "Lumivex News"  "Test card and tone, all day"           "$base/news.mp4" \
  "France"   "Nature" "Alpine Lakes"  "Slow colours over the mountains"       "$base/alps.mp4" \
  "France"   "Music"  "Chanson"       "A golden square crossing a red stage"  "$base/chanson.mp4" \
  "France"   "News"   "Paris Forum"   "A debate in English and French (two audio tracks)" "$base/forum.mp4" \
  "Portugal" "Sports" "Archive 576i"  "Interlaced television, woven fields"  "$base/archive.ts" \
  "Portugal" "Nature" "Ocean"         "A calm sea with one white sail"        "$base/ocean.mp4" \
  "Portugal" "News"   "Lisbon Today"  "Colour bars from the capital"          "$base/lisbon.mp4" \
  "Portugal" "Music"  "Fado Nights"   "Live streaming in segments (HLS)"      "$base/fado/index.m3u8" \
  "Spain"    "Music"  "City Evening"  "A playlist of two programmes (ASX)"    "$base/evening.asx" \
  "Spain"    "News"   "Madrid 24"     "Red, green and blue around the clock"  "$base/madrid.mp4" \
  "Spain"    "Nature" "Sierra"        "A yellow bird over green hills"        "$base/sierra.mp4" \
  "Italy"    "News"   "Rome Bulletin" "The classic test card"                 "$base/rome.mp4" \
  "Italy"    "Music"  "Opera Live"    "A pink note on an indigo curtain"      "$base/opera.mp4" \
  "Italy"    "Nature" "Dolomites"     "Off the air: this address never answers" "http://$host:9/dolomites.mp4" \
  > "$demo/listing.txt.part"

# The same channels as a channel list, the way providers publish them:
# ids with country codes, groups, numbers, logos and a programme guide in
# the header; a few hundred more names over the same clips, so that search
# and the guide have something to find; and one name with a dead first
# address and a live spare. Rewritten on every run: its guide is generated
# around the present time, so that "Now" is always filled.
python3 - "$demo" "$base" "$host" "$agent" <<'PY'
import os, sys, time, datetime
demo, base, host, agent = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
# country code, group, name, address (relative to base unless absolute)
channels = [
    ("fr", "News", "Lumivex News", "news.mp4"), ("fr", "Nature", "Alpine Lakes", "alps.mp4"),
    ("fr", "Music", "Chanson", "chanson.mp4"), ("fr", "News", "Paris Forum", "forum.mp4"),
    ("pt", "Sports", "Archive 576i", "archive.ts"), ("pt", "Nature", "Ocean", "ocean.mp4"),
    ("pt", "News", "Lisbon Today", "lisbon.mp4"), ("pt", "Music", "Fado Nights", "fado/index.m3u8"),
    ("es", "Music", "City Evening", "evening.asx"), ("es", "News", "Madrid 24", "madrid.mp4"),
    ("es", "Nature", "Sierra", "sierra.mp4"), ("it", "News", "Rome Bulletin", "rome.mp4"),
    ("it", "Music", "Opera Live", "opera.mp4"), ("it", "Nature", "Dolomites", "http://%s:9/dolomites.mp4" % host),
    ("fr", "Movies", "Night Owl", "night/owl.mp4"),
]
clips = [c[3] for c in channels if not c[3].startswith("http") and not c[3].startswith("night/")]
places = ["Porto", "Lyon", "Sevilla", "Napoli", "Braga", "Nantes", "Bilbao", "Verona", "Faro", "Lille",
          "Valencia", "Torino", "Coimbra", "Nice", "Malaga", "Bari", "Aveiro", "Rennes", "Cadiz", "Genova",
          "Evora", "Dijon", "Toledo", "Parma", "Leiria", "Nimes", "Granada", "Siena", "Viseu", "Tours",
          "Murcia", "Lecce"]
kinds = [("News", "News"), ("Music", "Music"), ("Nature", "Nature"), ("Weather", "News"), ("Sport", "Sports"),
         ("Kids", "Kids"), ("Cinema", "Movies"), ("Jazz", "Music")]
countries = ["fr", "pt", "es", "it"]
more = []
for i, place in enumerate(places):
    for j, (word, group) in enumerate(kinds):
        more.append((countries[(i + j) % 4], group, "%s %s" % (place, word), clips[(i * len(kinds) + j) % len(clips)]))
entries = channels + more
lines = ['#EXTM3U url-tvg="%s/guide.xml"' % base]
for number, (country, group, name, address) in enumerate(entries, start=1):
    ident = "%s.%s" % ("".join(ch for ch in name if ch.isalnum()), country)
    stem = address.rsplit("/", 1)[-1] if address.startswith("http") else address.split("/")[0]
    logo = "%s/logos/%s.png" % (base, stem.split(".")[0])
    if not address.startswith("http"):
        address = "%s/%s" % (base, address)
    lines.append('#EXTINF:-1 tvg-id="%s" tvg-chno="%d" tvg-logo="%s" group-title="%s",%s' % (ident, number, logo, group, name))
    if address.startswith(base + "/night/"):
        # Served only to this user agent, as the list says.
        lines.append("#EXTVLCOPT:http-user-agent=%s" % agent)
    lines.append(address)
# One name twice: the first address is dead, the second plays (the player
# moves on to the spare).
lines.append('#EXTINF:-1 tvg-id="Riviera.fr" tvg-chno="%d" group-title="Nature",Riviera' % (len(entries) + 1))
lines.append("http://%s:9/riviera.mp4" % host)
lines.append('#EXTINF:-1 tvg-id="Riviera.fr" tvg-chno="%d" group-title="Nature",Riviera' % (len(entries) + 1))
lines.append("%s/ocean.mp4" % base)
with open(os.path.join(demo, "channels.m3u.part"), "w") as out:
    out.write("\n".join(lines) + "\n")
os.replace(os.path.join(demo, "channels.m3u.part"), os.path.join(demo, "channels.m3u"))

# The guide: from six hours ago to a day ahead, programmes of 30 to 90
# minutes, their titles by the channel's group.
titles = {"News": ["Morning Headlines", "The Briefing", "World Tonight", "Newsroom", "Weather Watch"],
          "Music": ["Live Session", "Classics Hour", "Night Grooves", "Studio Concert"],
          "Nature": ["Wild Coasts", "Mountain Diaries", "The River", "Birds of Spring"],
          "Sports": ["Match Day", "Highlights", "Training Ground"],
          "Kids": ["Cartoon Club", "Story Time", "Little Explorers"],
          "Movies": ["Feature Film", "Short Cuts", "Director's Choice"]}
start = int(time.time()) // 1800 * 1800 - 6 * 3600
end = start + 30 * 3600
def stamp(t):
    return datetime.datetime.utcfromtimestamp(t).strftime("%Y%m%d%H%M%S +0000")
def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
out = ['<?xml version="1.0" encoding="UTF-8"?>', '<tv generator-info-name="lumivex demo">']
for country, group, name, address in entries + [("fr", "Nature", "Riviera", "")]:
    ident = "%s.%s" % ("".join(ch for ch in name if ch.isalnum()), country)
    out.append('  <channel id="%s"><display-name>%s</display-name></channel>' % (esc(ident), esc(name)))
for index, (country, group, name, address) in enumerate(entries + [("fr", "Nature", "Riviera", "")]):
    ident = "%s.%s" % ("".join(ch for ch in name if ch.isalnum()), country)
    names = titles.get(group, titles["News"])
    t, k = start, index
    while t < end:
        length = (1 + (k % 3)) * 1800
        title = names[k % len(names)]
        out.append('  <programme start="%s" stop="%s" channel="%s"><title>%s</title><desc>%s on %s.</desc></programme>'
                   % (stamp(t), stamp(t + length), esc(ident), esc(title), esc(title), esc(name)))
        t += length
        k += 1
out.append("</tv>")
with open(os.path.join(demo, "guide.xml.part"), "w") as f:
    f.write("\n".join(out) + "\n")
os.replace(os.path.join(demo, "guide.xml.part"), os.path.join(demo, "guide.xml"))
PY

# The channels' logos: a coloured square with the clip's initial.
mkdir -p "$demo/logos"
logo() { # name, colour
  [ -s "$demo/logos/$1.png" ] && return 0
  convert -size 96x96 "xc:$2" -gravity center -font "$font" -pointsize 56 -fill white \
    -annotate 0 "$(printf '%s' "$1" | cut -c1 | tr '[:lower:]' '[:upper:]')" "$demo/logos/$1.png.part.png" &&
    mv "$demo/logos/$1.png.part.png" "$demo/logos/$1.png"
}
logo news '#1565c0'; logo alps '#2e7d32'; logo chanson '#8e244d'; logo ocean '#00838f'
logo lisbon '#ef6c00'; logo fado '#6a1b9a'; logo evening '#37474f'; logo madrid '#c62828'
logo sierra '#558b2f'; logo rome '#4e342e'; logo opera '#ad1457'; logo dolomites '#455a64'
logo forum '#283593'; logo archive '#5d4037'; logo night '#212121'

if [ -s "$demo/database" ] && [ -s "$demo/dbversion" ] && cmp -s "$demo/listing.txt.part" "$demo/listing.txt"; then
  rm -f "$demo/listing.txt.part"
  exit 0
fi
rm -f "$demo/database.part"
"$build/bin/lumivex-catalogue" build "$demo/listing.txt.part" "$demo/database.part" >/dev/null
mv "$demo/database.part" "$demo/database"
mv "$demo/listing.txt.part" "$demo/listing.txt"
# The version is the time of the build: it rises with every new catalogue,
# also above the version of an earlier demo folder a player already has.
old=""
[ -f "$demo/dbversion" ] && old="$(tr -dc 0-9 < "$demo/dbversion")"
version="$(date +%s)"
if [ -n "$old" ] && [ "$version" -le "$old" ]; then
  version=$((old + 1))
fi
echo "$version" > "$demo/dbversion.part"
mv "$demo/dbversion.part" "$demo/dbversion"
