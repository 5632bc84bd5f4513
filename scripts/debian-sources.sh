# Sourced by the scripts that build libraries from Debian's source packages into the shared cache,
# scripts/windows-sdl and scripts/wasm-libs, once for each release they take sources from. The caller sets `me`
# (its name, for messages), `suite` (the release to take the sources from), `packages` (the source packages) and a function `cache_folder` that prints the folder
# for a build of the versions in `versions`, which the same versions always give.
cache=${XDG_CACHE_HOME:-$HOME/.cache}/drovane
mkdir -p "$cache"

# A private apt configuration for the sources: its own source list and state, so the machine's apt is untouched
apt_dir=$cache/apt-src-$suite
apt_opts=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
          -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o Debug::NoLocking=1
          -o APT::Sandbox::User="$(id -un)")  # (downloading as this user: the folders are private to it)

# The versions of the packages to build, into `versions`: for each, the version of the source that the machine's
# own installed build of it came from, where the lists still name that one (the module then runs the code the
# command line runs), else the newest the lists name, which is said once for all such packages
source_versions() {
    versions=()
    local p v installed listed newer=()
    for p in "${packages[@]}"; do
        installed=$(dpkg-query -W -f='${db:Status-Abbrev}|${source:Package}|${source:Version}\n' 2>/dev/null |
                        awk -F'|' -v p="$p" '$1 ~ /^ii/ && $2 == p && v == "" { v = $3 } END { print v }')
        listed=$(apt-cache "${apt_opts[@]}" showsrc "$p" | awk '/^Version:/ { print $2 }')
        [[ -n $listed ]] || { echo "$me: no source package '$p' in $suite" >&2; exit 1; }
        if [[ -n $installed ]] && grep -qxF "$installed" <<<"$listed"; then
            v=$installed
        else
            v=$(sed -n 1p <<<"$listed")
            [[ -z $installed ]] || newer+=("$p $v (the machine has $installed)")
        fi
        versions+=("$v")
    done
    if [[ ${#newer[@]} -gt 0 && -z ${said_newer:-} ]]; then
        echo "$me: $suite's sources no longer hold the machine's versions of these; taking" \
             "$(printf '%s; ' "${newer[@]}" | sed 's/; $//')" >&2
        said_newer=1
    fi
}

# Sets `versions` and `prefix`, the cache folder of a build of those versions. Where that folder holds no finished
# build, the lists are fetched again first: the archive may have newer sources by now, and keeps only the newest.
find_build() {
    exec 8>"$apt_dir.lock"
    flock 8
    # The machine's own archives for its release and its updates, in either sources format (a machine may have
    # only one of them, so a missing file is no error), each asked for `suite`'s sources. (Not the security
    # archive's: mirrors that copy its lists do not always serve its sources.)
    local codename f one_line=() deb822=() wanted
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do [[ -f $f ]] && one_line+=("$f"); done
    for f in /etc/apt/sources.list.d/*.sources; do [[ -f $f ]] && deb822+=("$f"); done
    wanted=$(
        { grep -hE "^deb[[:space:]]" /dev/null "${one_line[@]}" | sed -E 's/\[[^]]*\]//' | awk '{ print $2, $3 }' || true
          awk '
              function stanza_end(  n, i, list) {
                  n = split(suites, list, " ")
                  if (uris != "" && types ~ /(^| )deb( |$)/) for (i = 1; i <= n; i++) print uris, list[i]
                  uris = suites = types = ""
              }
              FNR == 1 || /^[[:space:]]*$/ { stanza_end() }
              /^URIs:/ { uris = $2 } /^Suites:/ { $1 = ""; suites = $0 } /^Types:/ { $1 = ""; types = $0 " " }
              END { stanza_end() }' /dev/null "${deb822[@]}"
        } | awk -v c="$codename" -v s="$suite" '
              $2 == c || $2 == c "-updates" {
                  sub("^" c, s, $2)
                  if (!seen[$0]++) print "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]", $1, $2, "main"
              }')
    [[ -n $wanted ]] || { echo "$me: no apt source for '$codename' found to take the archive from" >&2; exit 1; }
    if [[ $(cat "$apt_dir/sources.list" 2>/dev/null) != "$wanted" ]]; then
        rm -rf "$apt_dir/lists"
        mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
        echo "$wanted" >"$apt_dir/sources.list"
        apt-get "${apt_opts[@]}" -qq update || { rm -rf "$apt_dir"; exit 1; }
    fi
    source_versions
    prefix=$(cache_folder)
    if [[ ! -f $prefix/.complete ]]; then
        apt-get "${apt_opts[@]}" -qq update
        source_versions
        prefix=$(cache_folder)
    fi
    flock -u 8
}

# Fetches the sources of `versions` into the folder $1 and unpacks them there, with Debian's patches applied;
# fails, saying why, when the archive does not give them. Each file is fetched by apt's own downloader against the
# checksum that the archive's signed lists give it, but for upstream's detached signatures (*.asc), which some
# mirrors lack and which the checksums of the tarballs they sign make needless here.
fetch_sources() {
    local specs=() i uri file size hash
    for i in "${!packages[@]}"; do specs+=("${packages[i]}=${versions[i]}"); done
    (cd "$1" &&
         apt-get "${apt_opts[@]}" -qq source --print-uris "${specs[@]}" >uris 2>"$1/fetch.log" &&
         while read -r uri file size hash; do
             [[ $file != *.asc ]] || continue
             /usr/lib/apt/apt-helper "${apt_opts[@]}" download-file "${uri//\'/}" "$1/$file" "$hash" \
                 >>"$1/fetch.log" 2>&1 || exit 1
         done <uris &&
         for file in *.dsc; do dpkg-source --no-check -x "$file" >>"$1/fetch.log" 2>&1 || exit 1; done) ||
        { cat "$1/fetch.log" >&2; echo "$me: fetching the sources of $suite's ${specs[*]} failed" >&2; return 1; }
}
