# bash completion for drovane: its one argument, a pack, which may have any name; packs are named *.dll, so those
# are offered, with the folders that lead to them.
# It needs nothing of bash-completion's own helpers, so that it also works where only this file is sourced.

_drovane()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    ((COMP_CWORD == 1)) || return
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <({ compgen -d -- "$cur"; compgen -f -X '!*.[dD][lL][lL]' -- "$cur"; } | sort -u)
} &&
    complete -F _drovane drovane
