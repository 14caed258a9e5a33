#!/usr/bin/env bash
# A scripted session of the flashcards view API against a running backend,
# as the view makes its calls: POST /qx.quorl.views.flashcards.studio/<Method>
# with the plugin's bearer token. Needs bash, curl and jq.
#
#   view_api_session.sh BASE_URL TOKEN [VAULT_ID]
#
# The shown vault (VAULT_ID, "V1" unless given) must hold the files of
# testing/api-vault, indexed: card models models/Vocabulary.md and
# models/Other.md, the deck decks/Words.md of three cards scheduled by
# presets/Daily.md, and the plain note notes/plain.md. Each step checks the status and the answer; a failed step
# is told with its answer, and the script then ends with status 1.
set -euo pipefail

base=${1:?base URL of the backend}
token=${2:?the plugin token}
vault=${3:-V1}
service="$base/qx.quorl.views.flashcards.studio"
failures=0

# call METHOD BODY: sets status and body.
call() {
  local out
  out=$(curl -sS -X POST -H "Authorization: Bearer $token" -H "Content-Type: application/json" \
    --data-binary "$2" -w $'\n%{http_code}' "$service/$1")
  status=${out##*$'\n'}
  body=${out%$'\n'*}
}

# expect WHAT STATUS JQ-TEST: the last call's status, and the test on its body.
expect() {
  if [[ $status != "$2" ]] || ! jq -e "$3" >/dev/null <<<"$body"; then
    echo "FAIL $1: status $status, body $body" >&2
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

call ListCardModels '{"limit":1}'
expect "ListCardModels lists one and counts all" 200 '(.cardModels | length) == 1 and .total == 2'
for limit in 0 -5 500; do
  call ListCardModels "{\"limit\":$limit}"
  expect "ListCardModels with limit $limit lists every one" 200 '(.cardModels | length) == 2'
done

call CreateDeck '{"title":"Spanish"}'
expect "CreateDeck makes Spanish.md" 200 '.path == "Spanish.md" and .isIndexOutdated == false and (has("error") | not)'
call CreateDeck '{"title":"Spanish"}'
expect "CreateDeck again finds it there" 200 '.error == "already_exists" and .path == ""'
call CreateCardModel '{"title":"Bare","fields":[]}'
expect "CreateCardModel without fields is refused" 400 '.code == "invalid_argument"'

call ReadDeck '{"path":"decks/Words.md"}'
expect "ReadDeck answers the deck and its stat" 200 '(.deck.cards | length) == 3 and .at.path == "decks/Words.md" and (.at.mtime | type) == "string"'
deck=$body
call ReadDeck '{"path":"notes/plain.md"}'
expect "ReadDeck of a plain note" 200 '.error == "not_a_deck" and (has("deck") | not)'
# The null request is the request of empty keys, whatever the host makes
# of an empty path.
call ReadDeck '{"path":""}'
empty_status=$status
empty_body=$body
call ReadDeck 'null'
if [[ $status == "$empty_status" && $body == "$empty_body" && $status != 500 ]]; then
  echo "ok   ReadDeck of the null request reads the empty path"
else
  echo "FAIL ReadDeck of the null request: $status $body against $empty_status $empty_body" >&2
  failures=$((failures + 1))
fi

stale=$(jq -c '{path: .deck.path, cards: .deck.cards, sections: .deck.sections, baseline: (.at | .hash = "0")}' <<<"$deck")
call WriteDeck "$stale"
expect "WriteDeck against a stale baseline" 200 '.error == "conflict" and (has("at") | not)'
call WriteDeck '{"path":"decks/Words.md","baseline":{"mtime":5}}'
expect "WriteDeck with a bare number for mtime" 400 '.code == "invalid_argument"'

call ListPresets '{}'
expect "ListPresets" 200 '.presets == [{"path":"presets/Daily.md","title":"Daily"}]'
call ListPresets '[]'
expect "ListPresets refuses an array" 400 '.code == "invalid_argument"'
call GetDeckPreset '{"deck":"decks/Words.md"}'
expect "GetDeckPreset with its bounds" 200 '.preset.path == "presets/Daily.md" and .bounds.retention == {"min":0.7,"max":0.99}'
preset=$body
call ReadPreset '{"path":"presets/None.md"}'
expect "ReadPreset of no note still bounds" 200 '.error == "not_found" and (.bounds | has("interval"))'
call ScheduleDeck '{"deck":"decks/Words.md","preset":"notes/plain.md"}'
expect "ScheduleDeck at a plain note" 200 '.error == "not_a_preset"'

bad=$(jq -c '{path: .preset.path, settings: (.preset.settings | .retention = 2), baseline: .at}' <<<"$preset")
call WritePreset "$bad"
expect "WritePreset outside the bounds" 400 '.code == "invalid_argument"'
call WritePreset '{"path":"presets/Daily.md","settings":{"goal":"retention","counts":"cards","learned":"interval","load":{"xyz":1}}}'
expect "WritePreset with no weekday" 400 '.message == "this setting is outside what a preset may hold: a load is kept on a day of the week"'
unsaved=$(jq -c '{path: .preset.path, settings: (.preset.settings | .minutesADay = 45)}' <<<"$preset")
call ComputeCurve "$unsaved"
expect "ComputeCurve of unsaved settings" 200 '.curve.goal == "minutes_a_day" and (.curve.grid | length) > 0'

call StartSession "{\"vault\":\"$vault\",\"deck\":\"decks/Words.md\"}"
expect "StartSession opens a run" 200 '(.run | test("^[0-9A-HJKMNP-TV-Z]{26}$")) and (.cards[0].intervals | keys | length) == 4'
run=$(jq -r .run <<<"$body")
card=$(jq -c '.cards[0] | {cardId, template}' <<<"$body")
answer=$(jq -c --arg run "$run" --arg vault "$vault" '. + {vault: $vault, run: $run, durationMs: 1500}' <<<"$card")
call RecordReview "$(jq -c '.rating = "Good"' <<<"$answer")"
expect "RecordReview spelled otherwise" 400 '.code == "invalid_argument"'
call RecordReview "$(jq -c '.rating = "good"' <<<"$answer")"
expect "RecordReview good" 200 '(.answer | length) == 26'
call UndoReview "{\"vault\":\"$vault\",\"run\":\"$run\",\"answer\":\"\"}"
expect "UndoReview without an answer" 400 '.code == "invalid_argument"'
call ListReviewDays "{\"vault\":\"$vault\"}"
expect "ListReviewDays holds the answer" 200 '.reviewed == 1'
call GetVaultDeckPreset "{\"vault\":\"$vault\",\"deck\":\"decks/Words.md\"}"
expect "GetVaultDeckPreset" 200 '.preset.title == "Daily" and (has("at") | not)'

# The reload stream's first event comes at once.
first=$(curl -sS -N -X POST -H "Authorization: Bearer $token" --data-binary '{}' \
  "$service/WatchReloads" 2>/dev/null | head -n 1 || true)
if [[ $first == 'data: {"reload":false}' ]]; then
  echo "ok   WatchReloads begins with no reload"
else
  echo "FAIL WatchReloads began with: $first" >&2
  failures=$((failures + 1))
fi

if ((failures > 0)); then
  echo "$failures step(s) failed" >&2
  exit 1
fi
echo "every step answered as expected"
