# Shared helpers of the project's scripts (sourced, not run).

# Runs a command as root: directly when already root, else through sudo.
vccbs_as_root() {
    if [ "$(id -u)" = 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

# vccbs_apt_install PACKAGE...: installs the packages that are not installed yet,
# quickly doing nothing when all are present.
vccbs_apt_install() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    vccbs_as_root apt-get update -qq
    vccbs_as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}

# Adds deb-src entries mirroring the machine's deb entries, so that apt-get source
# works; done once.
vccbs_enable_deb_src() {
    local list=/etc/apt/sources.list.d/vccbs-deb-src.sources
    if apt-get source --print-uris libcrypto++ >/dev/null 2>&1; then
        return 0
    fi
    if [ ! -f "$list" ]; then
        local tmp
        tmp=$(mktemp)
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$tmp"
        fi
        if [ -f /etc/apt/sources.list ]; then
            grep -E '^deb ' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' >"$tmp.list" || true
            [ -s "$tmp.list" ] && vccbs_as_root cp "$tmp.list" /etc/apt/sources.list.d/vccbs-deb-src.list
            rm -f "$tmp.list"
        fi
        [ -s "$tmp" ] && vccbs_as_root cp "$tmp" "$list"
        rm -f "$tmp"
    fi
    vccbs_as_root apt-get update -qq
}

# Number of parallel jobs: VCCBS_JOBS, else one per core.
vccbs_jobs() { echo "${VCCBS_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# vccbs_fuzz_seeds ROOT TARGET: prints the seed folders kept in the sources for
# one fuzz target: fuzz/<area>/corpus/TARGET/ and fuzz/<area>/corpus/ itself
# (its files serve every target of the area), for the area whose CMakeLists.txt
# declares the target.
vccbs_fuzz_seeds() {
    local root=$1 name=$2 area
    for area in "$root"/fuzz/*/; do
        area=${area%/}
        grep -Eq "vccbs_add_fuzzer\\([[:space:]]*$name([[:space:]]|\\))" "$area/CMakeLists.txt" 2>/dev/null ||
            continue
        [ -d "$area/corpus/$name" ] && echo "$area/corpus/$name"
        [ -d "$area/corpus" ] && echo "$area/corpus"
    done
    return 0
}

# vccbs_fuzz_add_seeds ROOT TARGET CORPUS: copies the target's seeds into the
# corpus folder, keeping what the folder already holds.
vccbs_fuzz_add_seeds() {
    local seeds
    mkdir -p "$3"
    while IFS= read -r seeds; do
        find "$seeds" -maxdepth 1 -type f -exec cp -n {} "$3/" \;
    done < <(vccbs_fuzz_seeds "$1" "$2")
}
