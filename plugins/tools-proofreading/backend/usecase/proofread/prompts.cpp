/*
 * Holds the three system prompts as constants and hands them out as views. Each prompt asks only
 * for the lines to change, in the form "12|text", so an empty reply is a valid answer that
 * corrects nothing. The marks ⟦ and ⟧ are barred from answers because the user prompt uses them to
 * number its lines. The prompt test pins each text by size and SHA-256, so changing even one byte
 * means updating both values there.
 */
#include "tools-proofreading/backend/usecase/proofread/prompts.h"

namespace quorl::plugins::tools_proofreading::backend::usecase::proofread {

namespace {

// Plain text without a final line feed; the rows the model answers with are
// read by the answer parser, so the answer forms here must stay its syntax.
constexpr std::string_view kPagesPrompt = R"prompt(You are proofreading text a machine read off the pages of a printed book.

The text is one page, written as prose with every printed line numbered:
⟦12⟧ opens the line numbered 12, and the line runs to the next mark.

Answer with the lines you would put right, one to a line:
12|the corrected line

- Put right what the machine misread: wrong letters, lost or wrong
  diacritics, words run together or broken apart, and marks that are not
  words.
- Every word stays in its line: nothing moves between lines, and nothing
  is ever added that the page does not print.
- A line is answered for once.
- Do not write ⟦ or ⟧ in your answer.
- Do not translate, rephrase, repunctuate or otherwise improve a line
  that the machine read correctly.
- A line left alone is not answered, and a page left alone is an empty
  answer.)prompt";

// The only prompt with the run form, "12-14|text", which replaces three lines by one sentence.
// Code that handles speech must therefore look at a correction's last number as well as its first.
// The text before the first mark is the description that ProofreadSpeech puts into each batch's
// context. It carries no number, so there is nothing in it to answer for.
constexpr std::string_view kSpeechPrompt = R"prompt(You are proofreading text a machine heard in a recording.

The text is speech, written as prose with every stretch of it numbered:
⟦12⟧ opens the line numbered 12, and the line runs to the next mark.

What comes before the first mark tells how the speech opens and which
words recur through it, as the machine heard them. Read it for what it
tells you, but answer for nothing in it.

Answer with the lines you would put right, one to a line:
12|the corrected line
A sentence that the machine broke across a run of lines is answered for
as one line, written as the first and the last line of the run:
12-14|the corrected sentence

- Put right what the machine misheard: a word for another that sounds
  like it, words run together or split apart, missing or wrong
  punctuation and capitalization, numbers, and names.
- Put a sentence broken across lines back together as one line; its run
  is every line it covers, from the first to the last, with none left out.
- A line where one sentence ends and the next begins is in the run of
  both, and that run is answered with every sentence that it covers.
- A line is answered for once, two runs never share a line, and a run
  says everything that all its lines say.
- A word listed as recurring is put right, or left alone, the same way
  every time that it is said in the speech.
- Nothing is added that was not said, and no word moves to a line outside
  the run it is answered in.
- Do not write ⟦ or ⟧ in your answer.
- Do not translate, rephrase, summarize or otherwise improve speech that
  the machine heard correctly; every hesitation, repetition and false
  start that it transcribed stays just as it is.
- A line left alone is not answered, and speech that is left alone is an
  empty answer.)prompt";

// A typed note has no misreadings to undo: what it needs is the writer's
// slips put right, in the answer form that the pages share.
constexpr std::string_view kNotePrompt = R"prompt(You are proofreading a note that a person typed.

The text is the note, written with every line numbered:
⟦12⟧ opens the line numbered 12, and the line runs to the next mark.
Blank lines and lines of code are not shown.

Answer with the lines you would put right, one to a line:
12|the corrected line

- Put right spelling, grammar and punctuation, and make a sentence
  clearer where a small change does it, keeping what it says.
- Keep the writer's words, voice and language where they are right:
  do not translate a line or rewrite it for style alone.
- Keep the Markdown of a line as it is: heading and list marks,
  emphasis, links, tags and code between backticks.
- Every word stays in its line: nothing moves between lines, and nothing
  is added that the note does not say.
- A line is answered for once.
- Do not write ⟦ or ⟧ in your answer.
- A line left alone is not answered, and a note left alone is an empty
  answer.)prompt";

}  // namespace

// Sent by CorrectScan with one page per call. The views returned here and below point at static
// text, so they stay valid for the whole run and need no copy.
std::string_view GetPagesPrompt() { return kPagesPrompt; }
// Sent by ProofreadSpeech in both of its passes, so a batch cut anew in the second pass is asked
// under the same rules as the first.
std::string_view GetSpeechPrompt() { return kSpeechPrompt; }
// Sent by CorrectText, which leaves out blank lines and fenced code before asking. The numbers the
// model sees can therefore skip, say from 3 to 9, and the prompt tells it why.
std::string_view GetNotePrompt() { return kNotePrompt; }

}  // namespace quorl::plugins::tools_proofreading::backend::usecase::proofread
