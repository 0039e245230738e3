# Sourced by the release tools. osslsigncode_offline: the options that keep
# `osslsigncode verify` off the network. osslsigncode 2.9 fetches the CRL of
# every CRL distribution point unless given -ignore-crl (-ignore-cdp instead
# fails every certificate that names one); 2.5 knows neither option nor the
# fetching.
osslsigncode_offline=()
if [[ "$(osslsigncode verify --help 2>&1 || true)" == *-ignore-crl* ]]; then
  osslsigncode_offline=(-ignore-crl)
fi
