# bash completion for netsift                              -*- shell-script -*-
#
# Options are offered only where netsift still reads options: they end at
# "--" and at the first word that is empty, a lone "-", or does not start
# with "-". The word after -f is its file name, whatever it looks like, so
# "netsift -f -<TAB>" completes file names, not options.
#
# Works with the bash-completion package (then _init_completion and _filedir
# are used) and without it.

_netsift_files()
{
    if declare -F _filedir >/dev/null; then
        _filedir
    else
        compopt -o filenames 2>/dev/null
        local IFS=$'\n'
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

_netsift()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        # Keep "-f=name" in one word.
        _init_completion -n = || return
    else
        # Split the line up to the cursor at blanks; quoting is not undone.
        local line=${COMP_LINE:0:COMP_POINT}
        read -ra words <<<"$line"
        [[ -z $line || $line == *[[:blank:]] ]] && words+=("")
        cword=$((${#words[@]} - 1))
        cur=${words[cword]}
    fi

    local i=1 optionsEnded=0
    while ((i < cword)); do
        case ${words[i]} in
            --)
                optionsEnded=1
                break
                ;;
            -f | --f)
                if ((i + 1 == cword)); then
                    _netsift_files
                    return
                fi
                ((i += 2))
                continue
                ;;
            -?*) ;;
            *)
                optionsEnded=1
                break
                ;;
        esac
        ((i++))
    done

    if ((!optionsEnded)); then
        case $cur in
            -f=* | --f=*)
                # Readline replaces only the part after "=" (a word break).
                cur=${cur#*=}
                _netsift_files
                return
                ;;
            -*)
                COMPREPLY=($(compgen -W '-u -s -m -p -r -f -h --help' -- "$cur"))
                return
                ;;
        esac
    fi
    _netsift_files
}
complete -F _netsift netsift

# ex: filetype=sh
