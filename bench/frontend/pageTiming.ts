// Read in the page after a probe noted an answer (`__answer`: its arrival
// time and text) and the paint that followed it (`__painted`): the time
// between the two, and the median of five JSON.parse calls of the text.
export function paintAgainstParse(): { drawn: number; parsed: number } {
  const w = window as unknown as { __answer: { at: number; text: string }; __painted: number };
  const times: number[] = [];
  for (let k = 0; k < 5; k++) {
    const start = performance.now();
    JSON.parse(w.__answer.text);
    times.push(performance.now() - start);
  }
  return { drawn: w.__painted - w.__answer.at, parsed: times.sort((a, b) => a - b)[2] };
}
