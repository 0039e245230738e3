# Sourced by the release tools. split_certificates FILE PREFIX: writes each
# PEM certificate of FILE, in its order, to PREFIX-1.pem, PREFIX-2.pem, ...
# and prints how many there are.
split_certificates() {
  awk -v list="$2" '/-----BEGIN CERTIFICATE-----/ { n++ } n { print > (list "-" n ".pem") }
                    END { print n + 0 }' "$1"
}
