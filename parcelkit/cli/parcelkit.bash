# bash completion for parcelkit: its commands, their options, archives by extension and
# folders where a command takes them. The commands, options, values and extensions are the
# tool's own, as `parcelkit --completion-words` prints them.

_parcelkit() {
    local cur prev words cword
    _init_completion || return

    local command=${words[1]} first='' archives='' options='' valued=' ' what rest
    local -A values=()
    while read -r what rest; do
        case $what in
            first) first=$rest ;;
            archives) archives=$rest ;;
            options) [[ ${rest%% *} == "$command" ]] && options=${rest#* } ;;
            value)
                read -r what rest <<<"$rest"
                if [[ $what == "$command" ]]; then
                    valued+="${rest%% *} "
                    values[${rest%% *}]=${rest#* }
                fi
                ;;
        esac
    done < <("${words[0]}" --completion-words 2>/dev/null)
    archives=${archives//./}
    archives=${archives// /|}

    if [[ $cword -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$first" -- "$cur"))
        return
    fi
    if [[ $valued == *" $prev "* ]]; then
        COMPREPLY=($(compgen -W "${values[$prev]}" -- "$cur"))
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    # The position of the operand being completed, options and their values left out.
    local i operand=0
    for ((i = 2; i < cword; i++)); do
        if [[ $valued == *" ${words[i]} "* ]]; then
            ((i++))
        elif [[ ${words[i]} != -* ]]; then
            ((operand++))
        fi
    done

    case $command:$operand in
        pack:0 | unpack:1 | extract:1)
            _filedir -d
            ;;
        pack:1 | unpack:0 | extract:0 | list:0 | test:0)
            _filedir "$archives"
            ;;
        convert:0 | convert:1)
            _filedir "$archives|zip"
            ;;
    esac
} && complete -F _parcelkit parcelkit
