# fish completion for netsift.
#
# Options are offered only where netsift still reads options: they end at
# "--" and at the first word that is empty, a lone "-", or does not start
# with "-". The word after -f is its file name, whatever it looks like.
# Options are single words ("-us" is not -u -s), hence -o rather than -s.

function __netsift_takes_options
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l fileNext 0
    for token in $tokens
        if test $fileNext = 1
            set fileNext 0
            continue
        end
        switch $token
            case -f --f
                set fileNext 1
            case '--'
                return 1
            case '-?*'
            case '*'
                return 1
        end
    end
    test $fileNext = 0
end

# File names wherever a word cannot be an option: as input files, and after -f.
function __netsift_takes_file
    not __netsift_takes_options; or not string match -q -- '-*' (commandline -ct)
end

complete -c netsift --no-files
complete -c netsift -n __netsift_takes_file --force-files
complete -c netsift -n __netsift_takes_options -o u -d 'Only unique entries, first appearance order'
complete -c netsift -n __netsift_takes_options -o s -d 'Sort the output byte-wise'
complete -c netsift -n __netsift_takes_options -o m -d 'MAC addresses instead of IPv4'
complete -c netsift -n __netsift_takes_options -o p -d 'Only entries that answer a probe (implies -s -u)'
complete -c netsift -n __netsift_takes_options -o r -d 'Show host name or arping answer'
complete -c netsift -n __netsift_takes_options -o f -r -F -d 'Read the input from this file only'
complete -c netsift -n __netsift_takes_options -o h -d 'Print the usage text'
complete -c netsift -n __netsift_takes_options -l help -d 'Print the usage text'

# fish stops offering options after a "--" word, but after "-f --" that word
# is a file name and options may still follow: offer them as plain words.
complete -c netsift -n '__netsift_takes_options; and contains -- -- (commandline -opc); and string match -q -- "-*" (commandline -ct)' -a '-u -s -m -p -r -f -h --help'
