# bash completion for parcelkit: its commands, their options, archives by extension and
# folders where a command takes them.

_parcelkit() {
    local cur prev words cword
    _init_completion || return

    local commands="pack unpack extract convert list test"
    local archives='rel|pkg|pat'
    local convertible='rel|pkg|pat|zip'

    if [[ $cword -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    local command=${words[1]}
    if [[ $prev == --kind ]]; then
        COMPREPLY=($(compgen -W "release package pattern" -- "$cur"))
        return
    fi
    if [[ $prev == -j || $prev == --jobs ]]; then
        COMPREPLY=($(compgen -W "1 2 3 4 5 6 7 8" -- "$cur"))
        return
    fi

    if [[ $cur == -* ]]; then
        local options="-q --quiet -v --verbose --help"
        case $command in
            pack) options+=" --kind -j --jobs" ;;
            test) options+=" --kind" ;;
            unpack) options+=" --kind --replace -j --jobs" ;;
            extract) options+=" --kind --overwrite" ;;
            list) options+=" --kind --json" ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    # The position of the operand being completed, options and their values left out.
    local i operand=0
    for ((i = 2; i < cword; i++)); do
        case ${words[i]} in
            --kind | -j | --jobs) ((i++)) ;;
            -*) ;;
            *) ((operand++)) ;;
        esac
    done

    case $command:$operand in
        pack:0 | unpack:1 | extract:1)
            _filedir -d
            ;;
        pack:1 | unpack:0 | extract:0 | list:0 | test:0)
            _filedir "$archives"
            ;;
        convert:0 | convert:1)
            _filedir "$convertible"
            ;;
    esac
} && complete -F _parcelkit parcelkit
