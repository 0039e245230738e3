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
#   --check      fetch every URL over HTTPS as the diagnostic does, with
#                the client's default TLS and with TLS 1.2 at most, and
#                compare size and SHA-256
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
# then a "warning: ..." line for each thing that costs players time without
# failing a restore (Range requests ignored, no Cache-Control line of the
# guide's), and a last line with the verdict: exit code 0 only when every
# file matches, 1 otherwise; warnings change neither. A redirect is followed
# and only the final answer's body is compared. A wrong command line, or a
# list that is missing, is not a release file list or has no URLs, exits
# with code 2. Every download is streamed into sha256sum, never held in
# memory or on disk.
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

# The check: each URL fetched as the diagnostic fetches it, and compared.
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
guide_cache_control="public, max-age=31536000, immutable"
curl_options=(
  --silent --show-error --fail
  # Redirects as the diagnostic's WinHTTP follows them: to https:// only, ten
  # at most. curl keeps no redirect's body, so no bound below applies to one.
  --location --max-redirs 10 --proto =https --proto-redir =https --tlsv1.2
  # Bounded waits, none on the whole transfer: a large file on a slow line
  # may take long, a transfer that stalls for 30 seconds is given up.
  --connect-timeout 30 --speed-limit 1 --speed-time 30
)
[ -z "$cacert" ] || curl_options+=(--cacert "$cacert")

# fetch URL KEEP [CURL_OPTION...]: GETs URL with curl_options and the
# CURL_OPTIONs, and streams at most KEEP + 1 bytes of the final answer's
# body into their SHA-256. Sets status (curl's exit code, 23 when the body
# went on past those bytes), code (the final answer's HTTP status, 000 for
# none), received (the bytes of its body curl read), digest, error (curl's
# message) and headers (the final answer's header lines).
fetch() {
  local url="$1" keep="$2"
  shift 2
  status=0
  rm -f -- "$work/headers"
  digest="$(curl "${curl_options[@]}" "$@" --dump-header "$work/headers" --output - \
              --write-out '%{stderr}%{http_code} %{size_download}\n' -- "$url" 2>"$work/curl" |
            head -c $((keep + 1)) | sha256sum | cut -d' ' -f1)" || status=$?
  read -r code received < <(tail -n 1 "$work/curl") || true
  [[ "${code:-}" =~ ^[0-9]{3}$ ]] || code=000
  [[ "${received:-}" =~ ^[0-9]+$ ]] || received=0
  error="$(grep '^curl: ' "$work/curl" | tail -n 1 || true)"
  # The dump holds the header lines of every answer, each redirect's first.
  headers="$(tr -d '\r' <"$work/headers" 2>/dev/null |
             awk '/^HTTP\// { block = "" } { block = block $0 "\n" } END { printf "%s", block }' || true)"
}
# The values of the header named $1 in $headers, one a line.
header_values() {
  grep -i "^$1:" <<<"$headers" | sed 's/^[^:]*:[[:space:]]*//; s/[[:space:]]*$//' || true
}
# The directives of the Cache-Control lines $1, in lower case and sorted,
# so that lines that say the same in another order or split in two compare
# equal.
cache_directives() {
  tr ',' '\n' <<<"$1" | sed 's/^[[:space:]]*//; s/[[:space:]]*$//' | tr 'A-Z' 'a-z' | grep -v '^$' |
    LC_ALL=C sort | paste -sd, || true
}
warn() {
  echo "warning: $name: $*"
  warnings=$((warnings + 1))
}

failed=0 warnings=0
for i in "${!names[@]}"; do
  name="${names[i]}" size="${sizes[i]}" url="${urls[i]}"
  fetch "$url" "$size"
  cache_control="$(header_values cache-control)"
  encoding="$(header_values content-encoding | grep -v -i -x identity | paste -sd, || true)"
  reason=""
  # An error page may be larger than the file: its status comes first.
  if [[ "$code" =~ ^[45] ]]; then
    reason="the server answers HTTP $code"
    [ "$code" != 404 ] || reason="$reason: it does not have the file"
  elif [ "$status" -eq 23 ] || { [ "$status" -eq 0 ] && [ "$received" -gt "$size" ]; }; then
    reason="the server's file is larger than the release's $size bytes"
  elif [ "$status" -ne 0 ]; then
    reason="${error:-curl failed with exit code $status}"
  elif [ "$code" != 200 ]; then
    # The diagnostic takes a file from a 200 alone.
    reason="the server answers HTTP $code, not 200"
  elif [ "$received" -ne "$size" ]; then
    reason="the server sends $received bytes, the release's file has $size"
  elif [ "$digest" != "${digests[i]}" ]; then
    reason="the server's file has the SHA-256 $digest, the release's ${digests[i]}"
  fi
  if [ -n "$reason" ] && [ -n "$encoding" ]; then
    reason="$reason; it comes compressed (Content-Encoding: $encoding), which the diagnostic never asks for"
  fi
  if [ -z "$reason" ]; then
    # Windows before 11, and Wine, offer TLS 1.2 at most: the host must
    # accept it, whatever newer version it speaks too.
    fetch "$url" 0 --tls-max 1.2
    case "$status" in
      0|23) [ "$code" = 200 ] || reason="asked with TLS 1.2, the server answers HTTP $code, not 200" ;;
      22) reason="asked with TLS 1.2, the server answers HTTP $code" ;;
      *) reason="it cannot be fetched with TLS 1.2, which the diagnostic needs on Windows before 11 and under Wine: ${error:-curl failed with exit code $status}" ;;
    esac
  fi
  if [ -n "$reason" ]; then
    echo "no match: $name: $reason ($url)"
    failed=$((failed + 1))
    continue
  fi
  echo "match: $name ($size bytes) $url"

  # What costs players time without failing a restore. A download that
  # breaks goes on with a Range request for the rest.
  if [ "$size" -gt 0 ]; then
    fetch "$url" 0 --range 0-0
    content_range="$(header_values content-range | head -n 1)"
    case "$status:$code" in
      0:206|23:206)
        [ "$content_range" = "bytes 0-0/$size" ] ||
          warn "the server answers a Range request with the Content-Range \"$content_range\", not \"bytes 0-0/$size\": a download that breaks then fails instead of going on" ;;
      0:200|23:200)
        warn "the server ignores Range requests (it answers one with 200 and the whole file): a download that breaks starts again from the file's first byte" ;;
      22:*)
        warn "the server answers a Range request with HTTP $code, not 206: a download that breaks then fails instead of going on" ;;
      *)
        warn "a Range request fails (${error:-curl failed with exit code $status}): a download that breaks may fail instead of going on" ;;
    esac
  fi
  if [ "$(cache_directives "$cache_control")" != "$(cache_directives "$guide_cache_control")" ]; then
    if [ -z "$cache_control" ]; then
      sent="none"
    else
      sent="$(sed 's/.*/"&"/' <<<"$cache_control" | paste -sd' ' | sed 's/" "/" and "/g')"
    fi
    warn "the server sends no \"Cache-Control: $guide_cache_control\" (its Cache-Control: $sent): caches on the way may not keep the file, so every player's restore comes from the server itself"
  fi
done

shown_warnings=""
[ "$warnings" -eq 0 ] || shown_warnings=" ($warnings warning$([ "$warnings" -eq 1 ] || echo s) above)"
if [ "$failed" -eq 0 ]; then
  echo "match: the server serves all ${#names[@]} files of this build$shown_warnings"
  exit 0
fi
echo "no match: files not served as this build expects: $failed of ${#names[@]}$shown_warnings"
exit 1
