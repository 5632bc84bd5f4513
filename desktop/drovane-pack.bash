# bash completion for drovane-pack: its modes, each mode's options, the values of --fit, and files.
# It needs nothing of bash-completion's own helpers, so that it also works where only this file is sourced.

_drovane_pack()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # The tool's own options, or a mode
    if ((COMP_CWORD == 1)); then
        mapfile -t COMPREPLY < <(compgen -W 'build fit inspect extract --help --version' -- "$cur")
        return
    fi

    # Each mode's options, as its --help lists them; those that take a value end in =
    local mode=${COMP_WORDS[1]} options
    case $mode in
    build) options='--output= --prefix= --help' ;;
    fit) options='--output= --prefix= --fit= --background= --start= --quiet --help' ;;
    inspect) options='--help' ;;
    extract) options='--force --help' ;;
    *) return ;;
    esac

    # bash splits "--fit=co" into "--fit", "=" and "co": the value is then completed after its option
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 2)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    case $prev in
    --fit)
        mapfile -t COMPREPLY < <(compgen -W 'cover contain' -- "$cur")
        return
        ;;
    --background | --start)
        return  # a colour or a time of the user's own
        ;;
    -o | --output | --prefix)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    esac

    # The arguments so far: options up to a "--", and the files after them
    local i word arguments=0 options_end=0
    for ((i = 2; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if ((options_end)) || [[ $word != -* ]]; then
            case ${COMP_WORDS[i - 1]} in
            -o | --output | --prefix | --fit | --background | --start | =) ;;
            *) arguments=$((arguments + 1)) ;;
            esac
        elif [[ $word == -- ]]; then
            options_end=1
        fi
    done

    if ((!options_end)) && [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        [[ ${COMPREPLY[*]} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi
    compopt -o filenames 2>/dev/null
    if [[ $mode == extract ]] && ((arguments == 1)); then
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")  # DIR, after PACK
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
} &&
    complete -F _drovane_pack drovane-pack
