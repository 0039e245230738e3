#!/usr/bin/env bash
# Lays the release's files out for the operator's HTTPS host, and checks that
# the host serves exactly what a build expects (see docs/operator-guide.md,
# "Hosting the release files").
#
#   tools/publish-release.sh LIST RELEASE_DIR SITE_DIR
#   tools/publish-release.sh --check [--cacert FILE] LIST
#
#   LIST         the release file list of a build, BUILD/release-files.tsv
#                (or the build folder itself): one line a file, with its
#                name, size, SHA-256 and URL, tab-separated
#   RELEASE_DIR  the release folder the build was made for
#   SITE_DIR     the folder to lay the files out in; it stands for the root
#                of the host, so each file goes to the path of its URL
#                (decoded: "Vornaxel%20RPG_dx.exe" is "Vornaxel RPG_dx.exe")
#   --check      fetch every URL over HTTPS and compare size and SHA-256
#   --cacert F   trust the root certificates of F (PEM) in place of the
#                system's
#
# Publishing first checks every release file against the list and every
# place in SITE_DIR, and writes nothing unless all of them are right: a file
# that is not the one the build hashed, or a place that already holds other
# bytes (an address must never change what it serves), stops it with exit
# code 1. A file already in its place is left as it is. Each file is copied
# beside its place and renamed into it, and the script prints where it went.
#
# The check prints one line for each file, "match: ..." or "no match: ...",
# and a last line with the verdict: exit code 0 only when every file matches,
# 1 otherwise. A wrong command line, or a list that is missing, is not a
# release file list or has no URLs, exits with code 2. Every download is
# streamed into sha256sum, never held in memory or on disk.
set -euo pipefail

program="publish-release"
usage() {
  echo "$program: $*" >&2
  echo "usage: $0 LIST RELEASE_DIR SITE_DIR" >&2
  echo "       $0 --check [--cacert FILE] LIST" >&2
  exit 2
}
trouble() { echo "$program: $*" >&2; exit 2; }
refuse() { echo "$program: $*" >&2; exit 1; }
# Interrupted, it exits through its EXIT trap, which cleans up.
trap 'exit 1' INT TERM HUP

check=false cacert=""
arguments=()
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check=true; shift ;;
    --cacert)
      [ $# -ge 2 ] || usage "--cacert needs a file"
      cacert="$2"; shift 2 ;;
    --) shift; arguments+=("$@"); break ;;
    -*) usage "unknown option $1" ;;
    *) arguments+=("$1"); shift ;;
  esac
done
if $check; then
  [ ${#arguments[@]} -eq 1 ] || usage "--check takes the list alone"
  if [ -n "$cacert" ]; then
    [ -f "$cacert" ] && [ -r "$cacert" ] || trouble "cannot read \"$cacert\""
  fi
else
  [ -z "$cacert" ] || usage "--cacert goes with --check"
  [ ${#arguments[@]} -eq 3 ] || usage "give the list, the release folder and the site folder"
fi

list="${arguments[0]}"
[ -d "$list" ] && list="$list/release-files.tsv"
[ -f "$list" ] && [ -r "$list" ] || trouble "cannot read the release file list \"$list\"; build first"

# The list, read once: names, sizes, digests and URLs.
names=() sizes=() digests=() urls=()
while IFS= read -r line || [ -n "$line" ]; do
  IFS=$'\t' read -r name size digest url extra <<<"$line" || true
  [[ -n "$name" && "$name" != */* && "$size" =~ ^[0-9]+$ && "$digest" =~ ^[0-9a-f]{64}$ && -z "$extra" ]] &&
    [[ "$name$url" != *[[:cntrl:]]* ]] ||
    trouble "\"$list\" is not a release file list (line $((${#names[@]} + 1)): \"$line\")"
  [ -n "$url" ] ||
    trouble "\"$list\" has no URLs: the build was configured without VORNAXEL_RELEASE_URL"
  [[ "$url" =~ ^https://[^/]+/[^\\]*$ ]] || trouble "\"$list\" holds \"$url\", which is not an https:// URL"
  names+=("$name") sizes+=("$size") digests+=("$digest") urls+=("$url")
done <"$list"
[ ${#names[@]} -gt 0 ] || trouble "\"$list\" is empty"

if ! $check; then
  release="${arguments[1]}" site="${arguments[2]}"
  [ -d "$release" ] || trouble "the release folder \"$release\" does not exist"
  if [ -e "$site" ] && [ ! -d "$site" ]; then trouble "\"$site\" is not a folder"; fi

  # SHA-256 of file $1.
  sha256_of() { sha256sum -- "$1" | cut -d' ' -f1; }
  # Whether file $1 has size $2 and SHA-256 $3.
  holds() { [ "$(stat -c %s -- "$1")" = "$2" ] && [ "$(sha256_of "$1")" = "$3" ]; }

  places=() present=()
  for i in "${!names[@]}"; do
    source="$release/${names[i]}"
    [ -f "$source" ] && [ ! -L "$source" ] ||
      refuse "the release folder \"$release\" has no file \"${names[i]}\""
    holds "$source" "${sizes[i]}" "${digests[i]}" ||
      refuse "\"$source\" is not the file the build hashed; build again for this release"
    # The URL's path below the host, decoded as a web server maps it to a
    # file. The configure refuses a template with escapes of its own, so
    # every escape comes from a name.
    path="${urls[i]#https://*/}"
    printf -v path '%b' "${path//%/\\x}"
    case "/$path/" in
      */../*|*/./*) trouble "\"${urls[i]}\" leaves the site's root" ;;
    esac
    place="$site/$path"
    if [ -L "$place" ] || { [ -e "$place" ] && [ ! -f "$place" ]; }; then
      refuse "\"$place\" is in the way of \"${names[i]}\" and is not a plain file"
    elif [ -e "$place" ]; then
      holds "$place" "${sizes[i]}" "${digests[i]}" ||
        refuse "\"$place\" already holds other bytes than \"${names[i]}\" of this release; an address must never change what it serves"
      present[i]=yes
    fi
    places[i]="$place"
  done

  # A copy cut short (a full disk, Ctrl-C) leaves no partial file to upload.
  partial=""
  trap '[ -z "$partial" ] || rm -f -- "$partial"' EXIT
  for i in "${!names[@]}"; do
    if [ -n "${present[i]:-}" ]; then
      echo "already there: ${names[i]} -> ${places[i]}"
      continue
    fi
    mkdir -p -- "$(dirname -- "${places[i]}")"
    partial="${places[i]}.publishing"
    cp -- "$release/${names[i]}" "$partial"
    mv -f -- "$partial" "${places[i]}"
    partial=""
    echo "published: ${names[i]} -> ${places[i]}"
  done
  host="${urls[0]#https://}"
  echo "upload the contents of \"$site\" to the root of https://${host%%/*}/"
  exit 0
fi

# The check: what curl says of each URL, and the comparison.
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
curl_options=(
  --silent --show-error --fail --location --max-redirs 5
  # HTTPS only, redirects included, with TLS 1.2 at least.
  --proto =https --proto-redir =https --tlsv1.2
  # Bounded waits, none on the whole transfer: a large file on a slow line
  # may take long, a transfer that stalls for 30 seconds is given up.
  --connect-timeout 30 --speed-limit 1 --speed-time 30
)
[ -z "$cacert" ] || curl_options+=(--cacert "$cacert")

failed=0
for i in "${!names[@]}"; do
  name="${names[i]}" size="${sizes[i]}" url="${urls[i]}"
  status=0
  digest="$(curl "${curl_options[@]}" --max-filesize "$size" --output - \
              --write-out '%{stderr}%{http_code} %{size_download}\n' -- "$url" 2>"$work/curl" |
            sha256sum | cut -d' ' -f1)" || status=$?
  read -r code received < <(tail -n 1 "$work/curl") || true
  error="$(grep '^curl: ' "$work/curl" | tail -n 1 || true)"
  if [ "$status" -eq 0 ] && [ "$received" = "$size" ] && [ "$digest" = "${digests[i]}" ]; then
    echo "match: $name ($size bytes) $url"
    continue
  fi
  # An error page may be larger than the file: its status comes first.
  if [[ "$code" =~ ^[45] ]]; then
    reason="the server answers HTTP $code"
    [ "$code" != 404 ] || reason="$reason: it does not have the file"
  elif [ "$status" -eq 0 ] && [ "$received" != "$size" ]; then
    reason="the server sends $received bytes, the release's file has $size"
  elif [ "$status" -eq 0 ]; then
    reason="the server's file has the SHA-256 $digest, the release's ${digests[i]}"
  elif [ "$status" -eq 63 ]; then
    reason="the server's file is larger than the release's $size bytes"
  else
    reason="${error:-curl failed with exit code $status}"
  fi
  echo "no match: $name: $reason ($url)"
  failed=$((failed + 1))
done

if [ "$failed" -eq 0 ]; then
  echo "match: the server serves all ${#names[@]} files of this build"
  exit 0
fi
echo "no match: files not served as this build expects: $failed of ${#names[@]}"
exit 1
