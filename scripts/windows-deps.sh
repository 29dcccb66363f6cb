#!/usr/bin/env bash
# Builds the Windows libraries the cross build links (x86_64, Debian's MinGW-w64 -posix
# compilers), from Debian's own source packages, and keeps them between runs:
#   - a minimal Qt: Core, Gui, Widgets, Sql, Network, Test, the windows platform plugin, the
#     Vista style, the GIF and ICO readers;
#   - Qt's PostgreSQL and Firebird SQL drivers (qsqlpsql, qsqlibase);
#   - libpq, PostgreSQL 15's client library, without SSL: Debian has no MinGW build of OpenSSL;
#   - libarchive with zlib and Windows' CNG (bcrypt), which reads encrypted ZIP entries;
#   - libdeflate, which inflates the small entries in one piece;
#   - QtKeychain with the Credential Manager back end;
#   - the Firebird client's headers and an import library for fbclient.dll, which itself comes
#     from the server's Firebird installation.
#
#   scripts/windows-deps.sh        prints the prefix folder on standard output, the rest on
#                                  standard error
#
# The prefix is ${LUMEDA_CACHE_DIR:-/var/cache/lumeda}/windows-deps/<key>. The key is a hash
# of this script, its patches (scripts/windows-deps/), the toolchain file, the source package
# versions and the versions of the cross compiler's and host Qt's packages; a prefix with the
# key is used as it is. A build works in a folder beside it and renames the finished prefix into
# place, so an interrupted build leaves nothing that passes for a prefix; the next run clears
# what it left. Source packages are kept in downloads/ beside the prefixes. LUMEDA_JOBS sets the
# number of build jobs (default: the cores, at most 8).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

# Debian source packages: name, version, the release that has it. QtKeychain is trixie's,
# built against bookworm's Qt: bookworm's 0.13.2 is not served by the mirror, and only the
# upstream tarball of trixie's is (see fetch_upstream_tarball).
qtbase_source=(qt6-base 6.4.2+dfsg-10 bookworm)
postgresql_source=(postgresql-15 15.18-0+deb12u1 bookworm)
libarchive_source=(libarchive 3.6.2-1+deb12u5 bookworm)
libdeflate_source=(libdeflate 1.14-1 bookworm)
firebird_source=(firebird3.0 3.0.11.33637.ds4-2+deb12u1 bookworm)
firebird_dev_package=(firebird-dev 3.0.11.33637.ds4-2+deb12u1 bookworm)
qtkeychain_source=(qtkeychain 0.15.0-1 trixie)
# The packages whose versions decide what the build makes.
toolchain_packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
                    binutils-mingw-w64-x86-64 libz-mingw-w64-dev qt6-base-dev-tools)

triple=x86_64-w64-mingw32
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
patches=$repo/scripts/windows-deps

log() { echo "windows-deps: $*" >&2; }
die() {
    log "$*"
    exit 1
}

./scripts/install-deps.sh windows >&2

host_qt=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
[ "${host_qt%%+*}" = "${qtbase_source[1]%%+*}" ] ||
    die "the host's Qt tools are $host_qt, the Windows Qt is ${qtbase_source[1]}: they must match"

jobs=${LUMEDA_JOBS:-$(nproc)}
[ "$jobs" -le 8 ] || jobs=8

cache=${LUMEDA_CACHE_DIR:-/var/cache/lumeda}/windows-deps
mkdir -p "$cache/downloads"

key_text() {
    echo "sources:"
    printf '  %s %s %s\n' "${qtbase_source[@]}" "${postgresql_source[@]}" \
        "${libarchive_source[@]}" "${libdeflate_source[@]}" "${firebird_source[@]}" \
        "${firebird_dev_package[@]}" "${qtkeychain_source[@]}"
    echo "toolchain:"
    dpkg-query -W -f='  ${Package} ${Version}\n' "${toolchain_packages[@]}"
    echo "files:"
    (cd "$repo" && sha256sum scripts/windows-deps.sh cmake/mingw-w64-x86_64.cmake \
        $(find scripts/windows-deps -type f | LC_ALL=C sort) | sed 's/^/  /')
}
key=$(key_text | sha256sum | cut -c1-16)
prefix=$cache/$key

# Keeps the three prefixes used last, so that switching between branches does not rebuild.
use_prefix() {
    touch "$prefix"
    ls -1dt "$cache"/$(printf '[0-9a-f]%.0s' {1..16}) | tail -n +4 | xargs -r rm -rf
    echo "$prefix"
}

# One build at a time; a second waits for the first and then finds its prefix.
exec 9>"$cache/.lock"
flock 9
if [ -d "$prefix" ]; then
    log "using $prefix"
    use_prefix
    exit 0
fi

rm -rf "$cache"/work-*
work=$cache/work-$key
stage=$work/prefix
mkdir -p "$work/logs" "$work/src" "$stage"
side=
stop() {
    [ -z "$side" ] || kill -- -"$side" 2>/dev/null || true
    [ -d "$prefix" ] || log "$work is kept for a look; the next run removes it"
}
trap stop EXIT
trap 'exit 1' INT TERM
started=$SECONDS
log "building $prefix with $jobs jobs, logs in $work/logs"

# step NAME COMMAND...: runs COMMAND with its output in the log NAME, says how long it took and
# shows the end of the log when it fails.
step() {
    local name=$1 start=$SECONDS
    shift
    if ! "$@" >"$work/logs/$name.log" 2>&1; then
        tail -n 80 "$work/logs/$name.log" >&2
        die "$name failed (after $((SECONDS - start)) s)"
    fi
    log "$name: $((SECONDS - start)) s"
}

# A private apt configuration per Debian release, beside the downloads: the machine's own
# sources and settings stay as they are.
apt_dir() {
    local release=$1 dir=$cache/apt/$1
    if [ ! -d "$dir/lists" ]; then
        mkdir -p "$dir/sources" "$dir/lists/partial" "$dir/cache/archives/partial"
        if [ "$release" = bookworm ]; then
            # The machine's bookworm sources, updates and security included, with their sources.
            sed 's/^Types:.*/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources \
                >"$dir/sources/debian.sources"
        else
            local uri
            uri=$(awk '/^URIs:/ && $2 ~ /\/debian\/?$/ {print $2; exit}' \
                /etc/apt/sources.list.d/debian.sources)
            printf '%s\n' "Types: deb-src" "URIs: ${uri:-http://deb.debian.org/debian}" \
                "Suites: $release" "Components: main" \
                "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" \
                >"$dir/sources/debian.sources"
        fi
    fi
    echo "$dir"
}
apt_private() {
    local dir
    dir=$(apt_dir "$1")
    shift
    apt-get -q -o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts="$dir/sources" \
        -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" \
        -o Dir::State::status=/dev/null -o APT::Sandbox::User=root "$@"
}

# The archives' indexes, once per build: their signatures vouch for every file downloaded.
update_indexes() {
    apt_private bookworm update
    apt_private trixie update
}

# fetch_source NAME VERSION RELEASE: downloads a source package (apt checks each file against
# the signed index) and unpacks it with dpkg-source, which checks the maintainer's signature of
# the .dsc and the checksums of the files it names, and applies Debian's patches.
fetch_source() {
    local name=$1 version=$2 release=$3
    (cd "$cache/downloads" && apt_private "$release" source --download-only "$name=$version")
    dpkg-source --require-valid-signature --require-strong-checksums -x \
        "$cache/downloads/${name}_${version#*:}.dsc" "$work/src/$name"
}

# fetch_upstream_tarball NAME VERSION RELEASE: only the upstream tarball of a source package,
# checked against the checksum in the release's signed index, unpacked without Debian's
# packaging.
fetch_upstream_tarball() {
    local name=$1 version=$2 release=$3 uri file size hash
    read -r uri file size hash < <(cd "$work" && apt_private "$release" source --print-uris \
        "$name=$version" | grep "^'.*\.orig\.tar\.")
    uri=${uri//\'/}
    if ! echo "${hash#SHA256:}  $cache/downloads/$file" | sha256sum --quiet -c 2>/dev/null; then
        /usr/lib/apt/apt-helper -o APT::Sandbox::User=root download-file "$uri" \
            "$cache/downloads/$file" "$hash"
    fi
    mkdir -p "$work/src/$name"
    tar -C "$work/src/$name" --strip-components=1 -xf "$cache/downloads/$file"
}

# fetch_binary_package NAME VERSION RELEASE: downloads a .deb, checked against the signed index.
fetch_binary_package() {
    (cd "$cache/downloads" && apt_private "$3" download "$1=$2")
}

apply_patches() {
    local dir=$1 component=$2 p
    for p in "$patches/$component"-*.patch; do
        patch -d "$dir" -p1 --forward --no-backup-if-mismatch <"$p"
    done
}

# cmake_cross NAME SOURCE OPTION...: configures, builds and installs a CMake project into the
# prefix, then removes its build folder.
cmake_cross() {
    local name=$1 source=$2
    shift 2
    local build=$work/build-$name
    step "$name-configure" cmake -S "$source" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DLUMEDA_WINDOWS_PREFIX="$stage" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" "$@"
    step "$name-build" cmake --build "$build" -j"$jobs"
    step "$name-install" cmake --install "$build"
    rm -rf "$build"
}

build_qtbase() {
    local src=$work/src/qt6-base
    step qtbase-fetch fetch_source "${qtbase_source[@]}"
    step qtbase-patch apply_patches "$src" qtbase
    # Only what the tool and its tests use; the SQL drivers are built apart, below.
    cmake_cross qtbase "$src" -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF \
        -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_MANUAL_TESTS=OFF \
        -DFEATURE_gui=ON -DFEATURE_widgets=ON -DFEATURE_sql=ON -DFEATURE_network=ON \
        -DFEATURE_testlib=ON -DFEATURE_gif=ON -DFEATURE_ico=ON -DFEATURE_png=ON \
        -DFEATURE_style_windowsvista=ON -DFEATURE_jpeg=OFF -DFEATURE_dbus=OFF \
        -DINPUT_opengl=no -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF \
        -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_printsupport=OFF \
        -DFEATURE_openssl=OFF -DFEATURE_zstd=OFF -DFEATURE_sql_sqlite=OFF \
        -DFEATURE_sql_odbc=OFF -DFEATURE_sql_psql=OFF -DFEATURE_sql_ibase=OFF \
        -DFEATURE_sql_mysql=OFF -DFEATURE_sql_oci=OFF -DFEATURE_sql_db2=OFF
}

build_libpq() {
    local src=$work/src/postgresql-15
    step libpq-fetch fetch_source "${postgresql_source[@]}"
    step libpq-configure bash -c "cd '$src' && ./configure --host=$triple --prefix='$stage' \
        CC=$triple-gcc-posix --without-readline --without-zlib --without-icu \
        --without-openssl --without-gssapi --without-ldap --without-libxml --without-lz4 \
        --without-zstd"
    step libpq-build bash -c "make -C '$src/src/include' -j$jobs &&
        make -C '$src/src/interfaces/libpq' -j$jobs"
    step libpq-install bash -c "make -C '$src/src/include' install &&
        make -C '$src/src/interfaces/libpq' install"
    rm -rf "$src"
}

build_firebird_client() {
    local src=$work/src/firebird3.0 deb
    step firebird-fetch fetch_source "${firebird_source[@]}"
    step firebird-headers-fetch fetch_binary_package "${firebird_dev_package[@]}"
    deb=$(ls "$cache/downloads/${firebird_dev_package[0]}_${firebird_dev_package[1]#*:}"_*.deb)
    dpkg-deb -x "$deb" "$work/firebird-dev"
    cp -r "$work/firebird-dev/usr/include/." "$stage/include/"
    # The import library names fbclient.dll's exports; on x64 they carry no decoration.
    { echo "LIBRARY fbclient.dll"; cat "$src/builds/win32/defs/firebird.def"; } >"$work/fbclient.def"
    step fbclient-import-library "$triple-dlltool" -d "$work/fbclient.def" \
        -l "$stage/lib/libfbclient.dll.a" -D fbclient.dll
    rm -rf "$src" "$work/firebird-dev"
}

build_sql_drivers() {
    cmake_cross sqldrivers "$work/src/qt6-base/src/plugins/sqldrivers" \
        -DFEATURE_sql_psql=ON -DFEATURE_sql_ibase=ON -DFEATURE_sql_sqlite=OFF \
        -DFEATURE_sql_odbc=OFF -DFEATURE_sql_mysql=OFF -DFEATURE_sql_oci=OFF \
        -DFEATURE_sql_db2=OFF \
        -DPostgreSQL_INCLUDE_DIR="$stage/include" \
        -DPostgreSQL_TYPE_INCLUDE_DIR="$stage/include/postgresql/15/server" \
        -DPostgreSQL_LIBRARY="$stage/lib/libpq.a" \
        -DInterbase_INCLUDE_DIR="$stage/include" \
        -DInterbase_LIBRARY="$stage/lib/libfbclient.dll.a"
    rm -rf "$work/src/qt6-base"
}

build_libarchive() {
    local src=$work/src/libarchive
    step libarchive-fetch fetch_source "${libarchive_source[@]}"
    step libarchive-patch apply_patches "$src" libarchive
    cmake_cross libarchive "$src" -DENABLE_ZLIB=ON -DENABLE_CNG=ON -DENABLE_OPENSSL=OFF \
        -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF \
        -DENABLE_LZO=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_BZip2=OFF \
        -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_ICONV=OFF \
        -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF \
        -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_INSTALL=ON
    local imports
    imports=$("$triple-objdump" -p "$stage/bin/libarchive.dll")
    grep -qi 'DLL Name: bcrypt.dll' <<<"$imports" ||
        die "libarchive was built without CNG: encrypted ZIP entries would not be read"
    rm -rf "$src"
}

build_libdeflate() {
    local src=$work/src/libdeflate
    step libdeflate-fetch fetch_source "${libdeflate_source[@]}"
    # Its Makefile makes the DLL and its import library when CC is a MinGW compiler; its
    # install target would leave the import library out.
    step libdeflate-build make -C "$src" -j"$jobs" CC="$triple-gcc-posix" libdeflate.dll
    install -D -m755 "$src/libdeflate.dll" "$stage/bin/libdeflate.dll"
    install -D -m644 "$src/libdeflate.lib" "$stage/lib/libdeflate.dll.a"
    install -D -m644 "$src/libdeflate.h" "$stage/include/libdeflate.h"
    rm -rf "$src"
}

build_qtkeychain() {
    local src=$work/src/qtkeychain
    step qtkeychain-fetch fetch_upstream_tarball "${qtkeychain_source[@]}"
    step qtkeychain-patch apply_patches "$src" qtkeychain
    cmake_cross qtkeychain "$src" -DBUILD_WITH_QT6=ON -DBUILD_TRANSLATIONS=OFF \
        -DBUILD_TEST_APPLICATION=OFF -DBUILD_TESTING=OFF -DUSE_CREDENTIAL_STORE=ON
    rm -rf "$src"
}

step indexes update_indexes
# The libraries that need no Qt are built with one job while Qt builds: most of their time is
# spent in their configure scripts, which run one test after the other. They run in a process
# group of their own, which a failure stops as a whole.
set -m
(
    jobs=1
    build_libpq
    build_firebird_client
    build_libarchive
    build_libdeflate
) &
side=$!
set +m
build_qtbase
wait $side || die "the libraries beside Qt failed"
side=
build_sql_drivers
build_qtkeychain

key_text >"$stage/windows-deps-key.txt"
mv -T "$stage" "$prefix"
rm -rf "$work"
log "built $prefix in $((SECONDS - started)) s, $(du -sh "$prefix" | cut -f1)"
use_prefix
