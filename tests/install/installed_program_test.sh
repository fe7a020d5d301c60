#!/usr/bin/env bash
# The installed program on its own: installed into a temporary prefix and started with the build and source
# folders hidden behind empty ones (a private mount namespace), it must open its home window, its helper must
# answer a request, and its desktop entry and AppStream data must validate.
#   installed_program_test.sh BUILD_DIR SOURCE_DIR DESKTOP_FILE_ID
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
id=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

if ! unshare -m --propagation private true 2>/dev/null; then
    # Without a private mount namespace the build folder cannot be hidden, and a pass would prove nothing.
    [[ $(id -u) -eq 0 ]] && fail "cannot make a private mount namespace to hide the build folder"
    echo "SKIP: hiding the build folder needs root (a private mount namespace)"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" --strip >/dev/null

for f in bin/quillmere libexec/quillmere/QuillmerePhotoKitHelper libexec/quillmere/libquillmere_loopback.so \
         share/quillmere/styles/warm_blue.qss share/quillmere/icons/folder.svg \
         share/quillmere/branding/quillmere-logo.png share/quillmere/config/dropbox-oauth-dev-client.json \
         share/quillmere/config/google-oauth-prod-client.json \
         "share/applications/$id.desktop" "share/metainfo/$id.metainfo.xml" \
         "share/icons/hicolor/scalable/apps/$id.svg"; do
    [[ -f $prefix/$f ]] || fail "the install has no $f"
done
for size in 16 24 32 48 64 128 256 512; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
    [[ -f $icon ]] || fail "the install has no ${size}x${size} icon"
done
[[ -z $(find "$prefix" -name .copied) ]] || fail "the build's stamp files were installed"

desktop-file-validate "$prefix/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --pedantic --no-net "$prefix/share/metainfo/$id.metainfo.xml" >"$work/appstream.log" 2>&1 ||
    { cat "$work/appstream.log" >&2; fail "appstreamcli validate"; }
# The one note kept: the id's upper case names the desktop entry, which launchers and desktops know it by.
if grep -E '^[EWIP]: ' "$work/appstream.log" | grep -v ': cid-contains-uppercase-letter '; then
    fail "appstreamcli validate --pedantic found more than the explained note"
fi

mkdir -p "$work/home" "$work/data" "$work/library"
echo '{"authorization": {"status": 3}, "assets": []}' >"$work/library/library.json"

# Runs inside the namespace: the build and source folders are empty there.
cat >"$work/hidden.sh" <<SCRIPT
set -euo pipefail
mount -t tmpfs quillmere-hidden "$source"
case "$build/" in "$source"/*) ;; *) mount -t tmpfs quillmere-hidden "$build" ;; esac
[[ -z \$(ls -A "$build") ]] || { echo "FAIL: the build folder is still visible" >&2; exit 1; }

reply=\$(echo '{"command": "authorize"}' |
    QUILLMERE_PHOTOS_STANDIN_LIBRARY="$work/library" timeout 60 "$prefix/libexec/quillmere/QuillmerePhotoKitHelper")
[[ \$reply == *'"ok":true'* && \$reply == *'"status":"authorized"'* ]] ||
    { echo "FAIL: the installed helper answered: \$reply" >&2; exit 1; }

HOME="$work/home" XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=offscreen "$prefix/bin/quillmere" \
    >"$work/stdout" 2>"$work/stderr" &
pid=\$!
log="$work/data/quill-mere/app.log"
for _ in \$(seq 1 1200); do
    grep -q app_opened "\$log" 2>/dev/null && break
    kill -0 \$pid 2>/dev/null || break
    sleep 0.1
done
if ! grep -q app_opened "\$log" 2>/dev/null; then
    kill -KILL \$pid 2>/dev/null || true
    echo "FAIL: the installed program did not open its home window" >&2
    cat "$work/stderr" >&2
    exit 1
fi
kill -TERM \$pid
wait \$pid || { echo "FAIL: the installed program did not end cleanly on SIGTERM" >&2; cat "$work/stderr" >&2; exit 1; }
SCRIPT
unshare -m --propagation private bash "$work/hidden.sh"
echo "PASS: installed into $prefix, started without the build and source folders, helper answered"
